/*
 * Paints a checkable button as a track and thumb, reading the checked, enabled and focus states
 * and the theme colours at each paint. The toggling itself is left to QAbstractButton.
 */
#include "ui/widgets/switch.h"

#include "ui/theme.h"

#include <QPainter>

namespace tallowin {

Switch::Switch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Switch::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::c(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(2, 3, -2, -3);
    const double radius = track.height() / 2;
    const bool on = isChecked();
    QColor fill = on ? c.accent : c.border;
    if (!isEnabled())
        fill.setAlphaF(0.5f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    if (hasFocus()) {
        QColor ring = c.accent;
        ring.setAlphaF(on ? 0.45f : 0.9f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        // The radius grows by the same 1.5 as the outline, which keeps the ring's round ends
        // concentric with the track's.
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
    const double d = track.height() - 6;
    // At 40 by 24 the track is 36 by 18, so the thumb is 12 across and starts at x = 23 when on, 5
    // when off.
    const double x = on ? track.right() - 3 - d : track.left() + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? c.onAccent : c.surface);
    p.drawEllipse(QRectF(x, track.top() + 3, d, d));
}

} // namespace tallowin
