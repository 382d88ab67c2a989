/*
 * Draws an outline mark from a kept pixmap and three arcs from a store of rendered images. A
 * single progress value places all the arcs; it comes from the widget's own timer or, when driven,
 * from the owner through setProgress, and paintEvent turns it into a radius and strength for each
 * arc. _updateAnimation picks the source and has to run after a change of the animate, driven or
 * visible state. A new size drops outline and arcs, a new colour only the outline, since arcs are
 * stored by colour.
 */
#include "ui/alarm/ringing_mark.h"

#include <QPainter>
#include <QTimer>
#include <QtMath>

#include <cmath>

namespace tallowin {

namespace {

// The arcs span ±π/4.4 around the rightward horizontal.
constexpr qreal ArcStart = -M_PI / 4.4;
// Twice the angle of ArcStart, about 82 degrees, so that the arc ends as far below the horizontal
// as it begins above it.
constexpr qreal ArcSweep = M_PI / 2.2;
constexpr qreal AreaWidth = 1.75;   // of the size
constexpr qreal WaveCentreX = 0.5;  // of the size
constexpr qreal WaveCentreY = 0.55; // of the size
constexpr qreal WaveWidth = 0.075;  // of the size
// The smallest arc has radius 0.62, so its ends lie at about 0.97 and their caps reach back to
// about 0.93.
constexpr qreal WaveLeftEdge = 0.9; // of the size: left of every arc, round ends included
constexpr qreal MarkStroke = 3.4;   // in the 48 grid

// How far the arcs reach above and below the area, as parts of the size: the largest arc's ends
// plus the half width of its round cap.
qreal reachAbove()
{
    // 1.05 is the largest radius wave() gives, 0.62 + 0.43; change them together or the arcs are
    // cut. At size 72 this comes to about 12.6, so 13 pixels are kept above, and 20 below.
    return 1.05 * std::sin(-ArcStart) + WaveWidth / 2 - WaveCentreY;
}

qreal reachBelow()
{
    return WaveCentreY + 1.05 * std::sin(-ArcStart) + WaveWidth / 2 - 1.0;
}

int ceilPixels(qreal value)
{
    // The small subtraction keeps a rounding error just above a whole number from adding a pixel.
    return qMax(0, int(std::ceil(value - 1e-9)));
}

} // namespace

RingingMark::RingingMark(QWidget *parent) : QWidget(parent), _frames(new QTimer(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A timer at the frame rate wakes the program only for the frames it paints (an animation
    // would tick at 60 Hz and drop every other tick).
    _frames->setTimerType(Qt::PreciseTimer);
    _frames->setInterval(WaveFrameMs);
    connect(_frames, &QTimer::timeout, this, [this] {
        // Progress follows the elapsed time, not a count of ticks, so a late tick skips ahead
        // instead of slowing the waves.
        setProgress(std::fmod(_startProgress + qreal(_clock.elapsed()) / WavePeriodMs, 1.0));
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
    // Opaque holds only while paintEvent fills the whole widget with a solid colour; with a
    // see-through one, Qt must still paint what lies below.
    setAttribute(Qt::WA_OpaquePaintEvent, background.isValid() && background.alpha() == 255);
    update();
}

void RingingMark::setMarkSize(qreal size)
{
    if (qFuzzyCompare(size, _size) || size <= 0)
        return;
    _size = size;
    _mark = {};
    _arcs.clear();
    updateGeometry();
    update();
}

void RingingMark::setAnimate(bool animate)
{
    if (animate == _animate)
        return;
    _animate = animate;
    _updateAnimation();
    // Needed when switching off too, to wipe the arcs last drawn.
    update(_wavesRect());
}

void RingingMark::setDriven(bool driven)
{
    if (driven == _driven)
        return;
    _driven = driven;
    _updateAnimation();
}

void RingingMark::setProgress(qreal progress)
{
    if (progress == _progress)
        return;
    // Kept even while the arcs are off, so that they appear at the right place when switched on.
    _progress = progress;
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
    // The arcs run a third of a period apart. At progress 0.5 their phases are 0.5, 0.83 and 0.17;
    // a negative progress is wrapped into the same range.
    qreal phase = std::fmod(index / 3.0 + progress, 1.0);
    if (phase < 0)
        phase += 1.0;
    // Strength rises to 1 over the first 0.15 of the phase and falls to 0 over the rest, so an arc
    // is invisible when its radius jumps back. Phase 0.5 gives 0.59.
    const qreal strength = qBound(0.0, phase < 0.15 ? phase / 0.15 : (1.0 - phase) / 0.85, 1.0);
    return {phase, strength, (0.62 + 0.43 * phase) * height};
}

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
    // Here the path turns inward and returns along the inner edge, so a single filled shape forms
    // the band, with a gap in its right side.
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
    // Without this move, arcTo would draw a line from the path's origin to the start of the arc.
    path.arcMoveTo(circle, startDegrees);
    path.arcTo(circle, startDegrees, -qRadiansToDegrees(ArcSweep));
    return path;
}

QSize RingingMark::sizeHint() const
{
    const QMargins m = overflow();
    return {int(std::ceil(AreaWidth * _size)), int(std::ceil(_size)) + m.top() + m.bottom()};
}

void RingingMark::_renderMark()
{
    const qreal dpr = devicePixelRatioF();
    const int side = int(std::ceil(_size * dpr));
    QPixmap pixmap(side, side);
    // Set before the painter opens, so that the drawing below can use logical units on a pixmap
    // sized in device pixels.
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
    const int left = int(std::floor(WaveLeftEdge * _size));
    return {left, 0, width() - left, height()};
}

// The reference points into _arcs, and a later call may drop or move that entry, so draw the image
// before asking for another.
const QImage &RingingMark::_arc(int step, QPoint *at)
{
    const qreal dpr = devicePixelRatioF();
    if (!_arcs.isEmpty() && !qFuzzyCompare(_arcs.first().images.value(0).devicePixelRatio(), dpr))
        _arcs.clear();
    qsizetype set = 0;
    while (set < _arcs.size() && _arcs[set].color != _color)
        ++set;
    if (set == _arcs.size()) {
        // Two colours are kept, the latest used in front; a third pushes out the one at the back.
        _arcs.prepend({_color, QList<QImage>(WaveSteps), QList<QPoint>(WaveSteps)});
        if (_arcs.size() > 2)
            _arcs.removeLast();
        set = 0;
    } else if (set > 0) {
        _arcs.move(set, 0);
        set = 0;
    }
    Arcs &arcs = _arcs.first();
    QImage &image = arcs.images[step];
    if (image.isNull()) {
        // Rendered where it is drawn, down to the fraction of a device pixel, so that blending the
        // image gives the pixels that stroking the arc there would.
        const Wave w{qreal(step) / WaveSteps, 1, (0.62 + 0.43 * step / WaveSteps) * _size};
        const QPointF origin = area().topLeft();
        const QPen pen(_color, WaveWidth * _size, Qt::SolidLine, Qt::RoundCap);
        const QPainterPath path = arcPath(w, _size).translated(origin);
        const qreal half = pen.widthF() / 2;
        const QRectF reach = path.boundingRect().adjusted(-half, -half, half, half);
        // Whole device pixels around the stroked arc, with one to spare on each side for the soft
        // edges.
        const QRect device(
            QPoint(int(std::floor(reach.left() * dpr)) - 1, int(std::floor(reach.top() * dpr)) - 1),
            QPoint(int(std::ceil(reach.right() * dpr)) + 1,
                   int(std::ceil(reach.bottom() * dpr)) + 1));
        image = QImage(device.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // The image has no pixel ratio yet: the shift is in device pixels and the scale then
            // maps logical units onto them.
            p.translate(-device.topLeft());
            p.scale(dpr, dpr);
            QPen opaque = pen;
            QColor color = _color;
            // paintEvent applies the colour's alpha as opacity, so drawing with it here would
            // count it twice.
            color.setAlpha(255);
            opaque.setColor(color);
            p.setPen(opaque);
            p.drawPath(path);
        }
        image.setDevicePixelRatio(dpr);
        arcs.at[step] = device.topLeft();
        ++_arcRenders;
    }
    *at = arcs.at[step];
    return image;
}

void RingingMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (_background.isValid())
        p.fillRect(rect(), _background);
    if (_mark.isNull() || !qFuzzyCompare(_mark.devicePixelRatio(), devicePixelRatioF()))
        _renderMark();
    const QRectF a = area();
    p.drawPixmap(a.topLeft(), _mark);
    if (!_animate)
        return;
    const qreal dpr = devicePixelRatioF();
    for (int i = 0; i < 3; ++i) {
        const Wave w = wave(i, _progress, _size);
        if (w.strength <= 0)
            continue;
        // The nearest of the rendered radii; the strength is exact.
        const int step = qMin(WaveSteps - 1, int(std::lround(w.phase * WaveSteps)));
        QPoint at;
        const QImage &image = _arc(step, &at);
        p.setOpacity(0.85 * w.strength * _color.alphaF());
        // The stored position is in device pixels, the painter works in logical ones.
        p.drawImage(QPointF(at) / dpr, image);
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
    // Frees the images while hidden; they are rendered again as needed after the next show.
    _arcs.clear();
}

void RingingMark::_updateAnimation()
{
    _running = _animate && isVisible();
    const bool ownFrames = _running && !_driven;
    // A timer already running is left alone, as a restart would reset the clock the progress is
    // counted from.
    if (ownFrames && !_frames->isActive()) {
        // Own frames go on from where the arcs are.
        _startProgress = _progress;
        _clock.start();
        _frames->start();
    } else if (!ownFrames) {
        _frames->stop();
    }
}

} // namespace tallowin
