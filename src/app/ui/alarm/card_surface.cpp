#include "ui/alarm/card_surface.h"

#include "ui/alarm/card_fill.h"

#include <QAccessibleWidget>
#include <QPainter>

#include <cmath>

namespace tallowin {

namespace {

// Screen readers read the card as an alert: its name is the alert's title, its description the
// body.
QAccessibleInterface *cardAccessible(const QString &, QObject *object)
{
    if (auto card = dynamic_cast<CardSurface *>(object))
        return new QAccessibleWidget(card, QAccessible::AlertMessage);
    return nullptr;
}

} // namespace

CardSurface::CardSurface(QWidget *parent)
    : QWidget(parent), _across(new CardFill(this)), _down(new CardFill(this))
{
    // Before any interface for a card is asked for: the first card's constructor.
    static const bool installed = (QAccessible::installFactory(&cardAccessible), true);
    Q_UNUSED(installed);
    for (CardFill *fill : {_across, _down})
        fill->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CardSurface::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    // A see-through colour must show what is below: the fills would hide it.
    const bool opaque = color.alpha() == 255;
    for (CardFill *fill : {_across, _down}) {
        fill->setColor(color);
        fill->setVisible(opaque);
    }
    update();
}

void CardSurface::resizeEvent(QResizeEvent *)
{
    // The rounded corners end this far in: beyond it the card's edges are straight.
    const int r = int(std::ceil(Radius));
    _across->setGeometry(0, r, width(), qMax(0, height() - 2 * r));
    _down->setGeometry(r, 0, qMax(0, width() - 2 * r), height());
    _across->lower();
    _down->lower();
}

void CardSurface::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_color);
    p.drawRoundedRect(QRectF(rect()), Radius, Radius);
}

} // namespace tallowin
