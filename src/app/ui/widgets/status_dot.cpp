/*
 * Draws a disc of fixed size; a changed colour is stored, then shown by a scheduled repaint.
 */
#include "ui/widgets/status_dot.h"

#include <QPainter>

namespace tallowin {

StatusDot::StatusDot(int diameter, QWidget *parent) : QWidget(parent)
{
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(const QColor &color)
{
    if (_color == color)
        return;
    _color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_color);
    // The half-pixel inset keeps the smoothed edge inside the widget: diameter 8 paints a circle 7
    // wide.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace tallowin
