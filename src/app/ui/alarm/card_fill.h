#pragma once

#include <QColor>
#include <QWidget>

namespace tallowin {

// A flat opaque rectangle in the card colour (see CardSurface and CardBody).
class CardFill : public QWidget {
public:
    explicit CardFill(QWidget *parent = nullptr);
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color = Qt::black;
};

// Everything inside the card's margins, on the flat part of the card: it paints the card colour
// itself and is opaque, so a new colour repaints only the card, never the window below it.
using CardBody = CardFill;

} // namespace tallowin
