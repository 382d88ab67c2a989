/*
 * Draws a faint full ring and over it an arc that a looping animation turns. Showing the widget
 * starts the animation and hiding it stops it; each new value passes through setProgress(), which
 * schedules the repaint.
 */
#include "ui/widgets/spinner.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tallowin {

Spinner::Spinner(QWidget *parent, int diameter)
    : QWidget(parent), _diameter(diameter), _animation(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    setAccessibleName(tr("Working"));
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(900);
    // -1 loops until stop(). The values 1.0 and 0.0 put the arc at the same angle, so the wrap
    // does not show.
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setProgress(value.toDouble()); });
}

void Spinner::setColor(const QColor &color)
{
    _color = color;
    update();
}

void Spinner::setProgress(qreal progress)
{
    _progress = progress;
    update();
}

bool Spinner::isAnimating() const
{
    return _animation->state() == QAbstractAnimation::Running;
}

void Spinner::showEvent(QShowEvent *)
{
    _animation->start();
}

void Spinner::hideEvent(QHideEvent *)
{
    _animation->stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = _color.isValid() ? _color : palette().color(QPalette::WindowText);
    const qreal stroke = qMax(1.5, _diameter / 8.0);
    // The pen straddles the ellipse, so half its width comes off each side: a diameter of 16 gives
    // a stroke of 2 and an inset of 1.
    const QRectF ring = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QColor track = color;
    track.setAlphaF(0.2f);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(ring);
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in 1/16 degree, counter-clockwise; turn clockwise.
    const int start = int(-_progress * 360 * 16) + 90 * 16;
    // The negative span runs clockwise for 100 degrees; progress 0.25 starts it at -90 + 90 = 0
    // degrees, three o'clock.
    p.drawArc(ring, start, -100 * 16);
}

} // namespace tallowin
