#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

class QPainter;

namespace tallowin {

// The app's small line icons, drawn as vectors so they stay crisp at every scale.
enum class Glyph {
    refresh,
    speaker,
    info,
    bellOff,
    soundWave,
    linkOff,
    sun,
    moon,
    display,
    plus,
    pencil,
    bell,
};

// Draws the glyph into the square centred in `box`, in `color`.
void paintGlyph(QPainter &painter, const QRectF &box, Glyph glyph, const QColor &color);
// An icon of the glyph in one colour (sharp at any size and device pixel ratio).
QIcon glyphIcon(Glyph glyph, const QColor &color);

// A glyph as a widget of a fixed size.
class GlyphLabel : public QWidget {
    Q_OBJECT
public:
    explicit GlyphLabel(Glyph glyph, int size = 18, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QColor color() const { return _color; }
    void setGlyph(Glyph glyph);

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Glyph _glyph;
    int _size;
    QColor _color;
};

} // namespace tallowin
