#pragma once

#include <QColor>
#include <QWidget>

namespace tallowin {

// Text painted in a colour that may change on every animation frame (a style sheet would re-polish
// each time). Either wraps over as many lines as it needs, with an optional line height as a
// multiple of the font size, or stays on one line and is cut with an ellipsis.
class CardText : public QWidget {
    Q_OBJECT
public:
    enum class Mode { wrap, elide };

    explicit CardText(Mode mode, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return _text; }
    void setColor(const QColor &color);
    QColor color() const { return _color; }
    // Line height as a multiple of the font's pixel size; 0 keeps the font's own line spacing.
    void setLineHeight(qreal factor);
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return _mode == Mode::wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Line {
        QString text;
        qreal width;
    };
    QList<Line> _lines(qreal width) const;
    qreal _lineHeight() const;

    // The last layout: wrapping and shaping the text is the dearest part of a repaint.
    mutable int _cachedWidth = -1;
    mutable QList<Line> _cachedLines;

    Mode _mode;
    QString _text;
    QColor _color = Qt::black;
    qreal _lineHeightFactor = 0;
    Qt::Alignment _alignment = Qt::AlignHCenter;
};

} // namespace tallowin
