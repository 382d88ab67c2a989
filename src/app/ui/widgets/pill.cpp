/*
 * Paints a text centred in a rounded outline and takes the widget's size from that text and its
 * font. The setters store the new state and schedule a repaint; a change of text or point size
 * also calls updateGeometry(), so that a layout asks sizeHint() again.
 */
#include "ui/widgets/pill.h"

#include <QPainter>
#include <QPainterPath>

namespace tallowin {

namespace {
constexpr int HorizontalPadding = 8;
constexpr int VerticalPadding = 2;
} // namespace

Pill::Pill(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    setFont(f);
}

Pill::Pill(const QString &text, const QColor &color, QWidget *parent) : Pill(parent)
{
    set(text, color);
}

void Pill::set(const QString &text, const QColor &color)
{
    if (text == _text && color == _color)
        return;
    // Compared before _text is overwritten; a new colour alone leaves the size as it was.
    const bool resized = text != _text;
    _text = text;
    _color = color;
    setAccessibleName(text);
    if (resized)
        updateGeometry();
    update();
}

void Pill::setPointSize(qreal points)
{
    QFont f = font();
    f.setPointSizeF(points);
    setFont(f);
    updateGeometry();
}

void Pill::setBorderOpacity(qreal opacity)
{
    _borderOpacity = opacity;
    update();
}

QSize Pill::sizeHint() const
{
    const QFontMetrics fm(font());
    // The last 2 is one pixel of border on each side: a text 30 wide gives 30 + 16 + 2 = 48.
    return {fm.horizontalAdvance(_text) + 2 * HorizontalPadding + 2,
            fm.height() + 2 * VerticalPadding + 2};
}

void Pill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward centres the 1-wide pen on a pixel row, so the outline is not cut off at
    // the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor border = _color;
    border.setAlphaF(float(_borderOpacity));
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setPen(_color);
    p.drawText(rect(), Qt::AlignCenter, _text);
}

} // namespace tallowin
