/*
 * Paints a widget as one flat colour: setColor keeps the colour and schedules the repaint, and a
 * repeated colour costs nothing.
 */
#include "ui/alarm/card_fill.h"

#include <QPaintEvent>
#include <QPainter>

namespace tallowin {

CardFill::CardFill(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CardFill::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    update();
}

void CardFill::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.fillRect(event->rect(), _color);
}

} // namespace tallowin
