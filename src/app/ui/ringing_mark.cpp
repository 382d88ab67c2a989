/*
 * Draws a triangular mark with three arcs pulsing beside it, with the geometry given as fractions
 * of one size. The outline is rendered into a pixmap and reused, while a frame moves the progress
 * and repaints just the strip that holds the arcs. Progress comes from the widget's own looping
 * animation or from an owner calling setProgress(); _updateAnimation() settles which, from the
 * animate, driven and visible states. A new colour or size empties the pixmap, and the next paint
 * renders it again.
 */
#include "ui/ringing_mark.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QtMath>

#include <cmath>

namespace tallowin {

namespace {

// The arcs span ±π/4.4 around the rightward horizontal.
constexpr qreal ArcStart = -M_PI / 4.4;
constexpr qreal ArcSweep = M_PI / 2.2;
constexpr qreal AreaWidth = 1.75;   // of the size
constexpr qreal WaveCentreX = 0.5;  // of the size
constexpr qreal WaveCentreY = 0.55; // of the size
constexpr qreal WaveWidth = 0.075;  // of the size
constexpr qreal WaveLeftEdge = 0.9; // of the size: left of every arc, round ends included
constexpr qreal MarkStroke = 3.4;   // in the 48 grid

// How far the arcs reach above and below the area, as parts of the size: the largest arc's ends
// plus the half width of its round cap.
qreal reachAbove()
{
    // 1.05 is the upper limit of the radius in wave() (0.62 + 0.43), so the two must change
    // together. At size 72 this gives 0.175 × 72 = 12.6 pixels, which overflow() rounds up to 13.
    return 1.05 * std::sin(-ArcStart) + WaveWidth / 2 - WaveCentreY;
}

qreal reachBelow()
{
    return WaveCentreY + 1.05 * std::sin(-ArcStart) + WaveWidth / 2 - 1.0;
}

int ceilPixels(qreal value)
{
    // The small subtraction keeps rounding noise from adding a pixel: 13.0000000001 stays 13. A
    // negative reach gives 0.
    return qMax(0, int(std::ceil(value - 1e-9)));
}

} // namespace

RingingMark::RingingMark(QWidget *parent) : QWidget(parent), _waves(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _waves->setStartValue(0.0);
    _waves->setEndValue(1.0);
    _waves->setDuration(WavePeriodMs);
    _waves->setLoopCount(-1);
    connect(_waves, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal progress = value.toReal();
        // A tick counts once progress has moved by 33 / 1600, about 0.021. Progress below the last
        // shown value means the loop has wrapped round, and it passes at once.
        const qreal step = qreal(WaveFrameMs) / WavePeriodMs;
        if (progress < _shownProgress || progress - _shownProgress >= step)
            setProgress(progress);
    });
}

void RingingMark::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    _mark = {};
    update();
}

void RingingMark::setBackground(const QColor &background)
{
    if (background == _background)
        return;
    _background = background;
    // Only a fully opaque fill hides what lies below; with a translucent or invalid colour Qt must
    // still paint the parent first.
    setAttribute(Qt::WA_OpaquePaintEvent, background.isValid() && background.alpha() == 255);
    update();
}

void RingingMark::setMarkSize(qreal size)
{
    if (qFuzzyCompare(size, _size) || size <= 0)
        return;
    _size = size;
    _mark = {};
    updateGeometry();
    update();
}

void RingingMark::setAnimate(bool animate)
{
    if (animate == _animate)
        return;
    _animate = animate;
    _updateAnimation();
    update(_wavesRect());
}

void RingingMark::setDriven(bool driven)
{
    if (driven == _driven)
        return;
    _driven = driven;
    // Must come before the seek below, since starting a stopped animation puts its time back to 0.
    // Progress 0.25 then seeks to 400 ms.
    _updateAnimation();
    // Own frames again: they go on from where the arcs are.
    if (!driven && _running)
        _waves->setCurrentTime(int(_progress * WavePeriodMs));
}

void RingingMark::setProgress(qreal progress)
{
    if (progress == _progress)
        return;
    _progress = progress;
    _shownProgress = progress;
    if (_animate)
        update(_wavesRect());
}

QRectF RingingMark::area() const
{
    return {0, qreal(overflow().top()), AreaWidth * _size, _size};
}

QMargins RingingMark::overflow() const
{
    return {0, ceilPixels(reachAbove() * _size), 0, ceilPixels(reachBelow() * _size)};
}

RingingMark::Wave RingingMark::wave(int index, qreal progress, qreal height)
{
    // The arcs run a third of a cycle apart. Index 1 at progress 0.9 gives 1.233, wrapped to
    // 0.233: strength 0.767 / 0.85 = 0.90 and radius 0.72 × height. fmod keeps the sign, so a
    // negative progress needs the step up below.
    qreal phase = std::fmod(index / 3.0 + progress, 1.0);
    if (phase < 0)
        phase += 1.0;
    const qreal strength = qBound(0.0, phase < 0.15 ? phase / 0.15 : (1.0 - phase) / 0.85, 1.0);
    return {phase, strength, (0.62 + 0.43 * phase) * height};
}

// One closed contour runs down the outer edge and back along the inner one, so a plain fill leaves
// the middle open. The right side has a gap between (28, 8) and (31, 14).
QPainterPath RingingMark::markPath(qreal height)
{
    const qreal s = height / 48.0;
    auto at = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };
    QPainterPath path;
    path.moveTo(at(24, 0));
    path.lineTo(at(2.236, 43.528));
    path.quadTo(at(0, 48), at(5, 48));
    path.lineTo(at(43, 48));
    path.quadTo(at(48, 48), at(45.764, 43.528));
    path.lineTo(at(31, 14));
    path.lineTo(at(24.6, 17.2));
    path.lineTo(at(35.606, 39.211));
    path.quadTo(at(36.5, 41), at(34.5, 41));
    path.lineTo(at(13.5, 41));
    path.quadTo(at(11.5, 41), at(12.394, 39.211));
    path.lineTo(at(28, 8));
    path.closeSubpath();
    return path;
}

QPainterPath RingingMark::arcPath(const Wave &wave, qreal height)
{
    const QPointF centre(WaveCentreX * height, WaveCentreY * height);
    const QRectF circle(centre.x() - wave.radius, centre.y() - wave.radius, 2 * wave.radius,
                        2 * wave.radius);
    // Qt counts degrees counter-clockwise on screen; the arc runs from above the horizontal to
    // below it.
    const qreal startDegrees = -qRadiansToDegrees(ArcStart);
    QPainterPath path;
    // Without this move arcTo would first draw a line from the path's origin to the arc.
    path.arcMoveTo(circle, startDegrees);
    path.arcTo(circle, startDegrees, -qRadiansToDegrees(ArcSweep));
    return path;
}

QSize RingingMark::sizeHint() const
{
    const QMargins m = overflow();
    // Size 72 gives 126 wide and 72 + 13 + 20 = 105 high.
    return {int(std::ceil(AreaWidth * _size)), int(std::ceil(_size)) + m.top() + m.bottom()};
}

void RingingMark::_renderMark()
{
    const qreal dpr = devicePixelRatioF();
    const int side = int(std::ceil(_size * dpr));
    QPixmap pixmap(side, side);
    // Set before the painter opens, so that drawing uses logical units: size 72 at ratio 2 fills
    // 144 device pixels.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(markPath(_size), _color);
    const qreal s = _size / 48.0;
    p.setPen(QPen(_color, MarkStroke * s, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(23 * s, 34 * s), QPointF(46 * s, 21 * s));
    _mark = pixmap;
    ++_markRenders;
}

QRect RingingMark::_wavesRect() const
{
    // The strip takes the full height because the arcs also reach into the overflow. At size 72 it
    // starts at x = 64.
    const int left = int(std::floor(WaveLeftEdge * _size));
    return {left, 0, width() - left, height()};
}

void RingingMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (_background.isValid())
        p.fillRect(rect(), _background);
    // Checking the ratio here catches a move to a screen with another scale, which would otherwise
    // show a blurred or oversharp outline.
    if (_mark.isNull() || !qFuzzyCompare(_mark.devicePixelRatio(), devicePixelRatioF()))
        _renderMark();
    const QRectF a = area();
    p.drawPixmap(a.topLeft(), _mark);
    if (!_animate)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(a.topLeft());
    for (int i = 0; i < 3; ++i) {
        const Wave w = wave(i, _progress, _size);
        if (w.strength <= 0)
            continue;
        QColor stroke = _color;
        stroke.setAlphaF(float(0.85 * w.strength * _color.alphaF()));
        p.setPen(QPen(stroke, WaveWidth * _size, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(arcPath(w, _size));
    }
}

void RingingMark::showEvent(QShowEvent *)
{
    _updateAnimation();
}

void RingingMark::hideEvent(QHideEvent *)
{
    // A mark nobody sees costs nothing.
    _updateAnimation();
}

void RingingMark::_updateAnimation()
{
    // Reads the visibility, so it has to run again on show and hide as well as when a flag
    // changes.
    _running = _animate && isVisible();
    const bool ownFrames = _running && !_driven;
    if (ownFrames && _waves->state() != QAbstractAnimation::Running) {
        if (_waves->state() == QAbstractAnimation::Paused)
            _waves->resume();
        else
            _waves->start();
    } else if (!ownFrames && _waves->state() == QAbstractAnimation::Running) {
        // Paused rather than stopped, so that resume() carries on from the same point of the
        // cycle.
        _waves->pause();
    }
}

} // namespace tallowin
