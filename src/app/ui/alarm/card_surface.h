#pragma once

#include <QColor>
#include <QWidget>

namespace tallowin {

class CardFill;

// The card: a rounded rectangle in the card colour. Its content is laid out by a QVBoxLayout.
// Two opaque fills (across and down) cover all of it but the four rounded corners, so that a new
// colour repaints the window below the card only there, not the whole card's area.
class CardSurface : public QWidget {
public:
    static constexpr qreal Radius = 16;

    explicit CardSurface(QWidget *parent = nullptr);
    void setColor(const QColor &color);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color;
    CardFill *_across;
    CardFill *_down;
};

} // namespace tallowin
