/*
 * Draws and drives the card's one button itself instead of leaving its look to the widget style.
 * The two colours arrive through setColors, and paintEvent derives the hover, pressed and focus
 * looks from them, so the button follows the card as it changes colour. Key presses end in
 * click(), so a key and the mouse reach the same clicked signal.
 */
#include "ui/alarm/acknowledge_button.h"

#include "ui/alarm/card_animation.h"

#include <QKeyEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

constexpr int PadY = 14;
constexpr qreal Radius = 8;

} // namespace

AcknowledgeButton::AcknowledgeButton(const QFont &font, QWidget *parent)
    : QPushButton(u"Acknowledge"_s, parent)
{
    setFont(font);
    setAccessibleName(u"Acknowledge"_s);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AcknowledgeButton::setColors(const QColor &fill, const QColor &label)
{
    // The overlay passes colours on whenever the card's change; an equal pair costs no repaint.
    if (fill == _fill && label == _label)
        return;
    _fill = fill;
    _label = label;
    update();
}

QSize AcknowledgeButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // 24 px on each side of the label, PadY above and below.
    return {fm.horizontalAdvance(text()) + 48, fm.height() + 2 * PadY};
}

void AcknowledgeButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QColor fill = _fill;
    // Pressed wins over hover. Mixing towards the label darkens a light fill and lightens a dark
    // one: white with a black label gives 235 per channel on hover, 209 when pressed.
    if (isDown())
        fill = CardAnimation::blend(_fill, _label, 0.18);
    else if (underMouse())
        fill = CardAnimation::blend(_fill, _label, 0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, Radius, Radius);
    if (hasFocus()) {
        // An inner ring in the label's colour: the key that acknowledges is visibly here.
        p.setPen(QPen(CardAnimation::faded(_label, 0.55), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(3, 3, -3, -3), Radius - 2, Radius - 2);
    }
    p.setPen(_label);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

void AcknowledgeButton::keyPressEvent(QKeyEvent *event)
{
    // A held key's repeats do not click again; they go to the base class, as does Space, which
    // QPushButton handles itself.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !event->isAutoRepeat()) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

} // namespace tallowin
