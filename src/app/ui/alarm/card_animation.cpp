/*
 * Turns a chime's visual into a value from 0 to 1 over time, and that value into card colours. A
 * QVariantAnimation serves only as the curve: it is never started, and a single-shot timer sets
 * its time frame by frame, so frames come only as often as the colour can change. setUp must come
 * before start and currentTime, since it creates both objects. The static functions keep no state
 * and work out period, colours and repaint rate from their arguments.
 */
#include "ui/alarm/card_animation.h"

#include "ui/theme.h"

#include <QList>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

const QColor DarkText = QColor::fromRgba(0xFF06101D);
const QColor WhiteText = QColor::fromRgba(0xFFFFFFFF);

} // namespace

CardAnimation::CardAnimation(QObject *owner, std::function<void(qreal)> onValue)
    : _owner(owner), _onValue(std::move(onValue))
{}

// Both objects are children of the owner, and deleting them here also takes them off its child
// list, so they are not deleted twice.
CardAnimation::~CardAnimation()
{
    // Their signals call back into this object: they go with it, not later with the owner.
    delete _frames;
    delete _controller;
}

void CardAnimation::setUp(const ChimeVisual &visual)
{
    _periodMs = periodMs(visual.hz());
    _flash = visual.mode() == u"flash"_s;
    if (!_controller) {
        _controller = new QVariantAnimation(_owner);
        _controller->setLoopCount(-1);
        QObject::connect(_controller, &QVariantAnimation::valueChanged, _owner,
                         [this](const QVariant &value) { _onValue(value.toReal()); });
        _frames = new QTimer(_owner);
        _frames->setSingleShot(true);
        _frames->setTimerType(Qt::PreciseTimer);
        QObject::connect(_frames, &QTimer::timeout, _owner, [this] { _frame(); });
    }
    // Frames are off after this even if they were running, so start() has to follow for the new
    // visual to move.
    _frames->stop();
    _framesOn = false;
    _controller->setKeyValues({});
    // With a period of 500 ms the loop lasts 1000 ms: the value is 0.5 at 250 ms, 1 at 500 ms and
    // 0.5 again at 750 ms.
    if (visual.mode() == u"pulse"_s) {
        // There and back, one period each way.
        _controller->setDuration(2 * _periodMs);
        _controller->setKeyValueAt(0, 0.0);
        _controller->setKeyValueAt(0.5, 1.0);
        _controller->setKeyValueAt(1, 0.0);
    } else {
        _controller->setDuration(_periodMs);
        _controller->setKeyValueAt(0, 0.0);
        _controller->setKeyValueAt(1, 1.0);
    }
    _timeBefore = 0;
    _controller->setCurrentTime(0);
}

// The rate must be above zero. 60 repaints a second give 17 ms between frames, 10 give 100 ms.
// While frames are already on, only the interval changes, from the next scheduled frame; the clock
// runs on, so the curve does not jump.
void CardAnimation::start(double repaintsPerSecond)
{
    _pulseFrameMs = qMax(16, int(std::lround(1000.0 / repaintsPerSecond)));
    if (!_framesOn) {
        _framesOn = true;
        _clock.start();
        _scheduleFrame();
    }
}

void CardAnimation::stop()
{
    if (!_framesOn)
        return;
    // Read before _framesOn is cleared, because _time() counts the running clock only while frames
    // are on. A later start() resumes from this point.
    _timeBefore = _time();
    _framesOn = false;
    _frames->stop();
}

int CardAnimation::currentTime() const
{
    return _controller->currentTime();
}

qint64 CardAnimation::_time() const
{
    return _timeBefore + (_framesOn ? _clock.elapsed() : 0);
}

void CardAnimation::_scheduleFrame()
{
    qint64 delay = _pulseFrameMs;
    // Flash ignores the interval from start() and sleeps until the next colour change. With a
    // period of 333 ms, half is rounded up to 167, where the value has just passed 0.5; at 100 ms
    // the delay is 67, at 200 ms it is 133.
    if (_flash) {
        // The colour changes half way through the period (from the value 0.5 on) and at its end.
        const qint64 half = (_periodMs + 1) / 2;
        const qint64 at = _time() % _periodMs;
        delay = at < half ? half - at : _periodMs - at;
    }
    _frames->start(int(delay));
}

// The value follows elapsed time, not a count of frames, so a late frame skips ahead instead of
// slowing the curve.
void CardAnimation::_frame()
{
    // Wrapped at a whole number of loops, the animation's int time never overflows.
    const qint64 wrap = qint64(_controller->duration()) << 20;
    _controller->setCurrentTime(int(_time() % wrap));
    _scheduleFrame();
}

int CardAnimation::periodMs(double hz)
{
    // 2 Hz gives 500 ms; 30 Hz would give 33 and is held at 50, 0.1 Hz would give 10000 and is
    // held at 5000.
    return qBound(50, int(std::lround(1000.0 / hz)), 5000);
}

QColor CardAnimation::cardColorFor(const ChimeVisual &visual, bool showVisual, qreal value,
                                   const AppColors &colors)
{
    QList<QColor> list;
    for (quint32 argb : visual.colors())
        list.append(QColor::fromRgba(argb));
    // After these two steps the list has at least two entries, so the indexing below holds: a
    // single colour alternates with the background, and no colours leave the card in the
    // background colour.
    if (list.isEmpty())
        list.append(colors.bg);
    if (list.size() < 2)
        list.append(colors.bg);
    const QString &mode = visual.mode();
    if (!showVisual || mode == u"none"_s)
        return colors.bg;
    if (mode == u"solid"_s)
        return list[0];
    if (mode == u"pulse"_s)
        return blend(list[0], list[1], qBound(0.0, value, 1.0));
    return value >= 0.5 ? list[1] : list[0];
}

double CardAnimation::cardRepaintsPerSecond(const ChimeVisual &visual, int periodMs,
                                            const AppColors &colors)
{
    // The values 0 and 1 are the two ends of both flash and pulse; a solid card gives the same
    // colour for both and so needs no repaints.
    const QColor from = cardColorFor(visual, true, 0, colors).toRgb();
    const QColor to = cardColorFor(visual, true, 1, colors).toRgb();
    if (from == to || periodMs <= 0)
        return 0;
    const QString &mode = visual.mode();
    // Two changes per period: 500 ms gives 4 a second.
    if (mode == u"flash"_s)
        return 2000.0 / periodMs;
    if (mode == u"pulse"_s) {
        // Each frame that moves a channel by one step; the animation's frames are at most 60/s.
        const int steps =
            qMax(qMax(qAbs(from.red() - to.red()), qAbs(from.green() - to.green())),
                 qMax(qAbs(from.blue() - to.blue()), qAbs(from.alpha() - to.alpha())));
        // A largest channel difference of 10 over 1000 ms gives 10 repaints a second; 100 over 500
        // ms would give 200 and is capped at 60.
        return qMin(60.0, steps * 1000.0 / periodMs);
    }
    return 0;
}

// The WCAG formula: each sRGB channel is made linear before weighting, giving 0 for black and 1
// for white. Alpha plays no part.
double CardAnimation::relativeLuminance(const QColor &color)
{
    auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

QColor CardAnimation::contrast(const QColor &card)
{
    // Pure green (0.7152) gets the dark text, pure red (0.2126) the white one.
    return relativeLuminance(card) > 0.45 ? DarkText : WhiteText;
}

QColor CardAnimation::markColour(const QColor &card, const QColor &text, const AppColors &colors)
{
    const QColor a = colors.alarm.toRgb();
    const QColor b = card.toRgb();
    const double dr = a.redF() - b.redF();
    const double dg = a.greenF() - b.greenF();
    const double db = a.blueF() - b.blueF();
    // Dividing by the square root of 3 scales the RGB distance to 0..1. A card 0.2 away from the
    // alarm colour in each channel is at 0.2, too close for the mark to stand out, so the mark
    // takes the text colour.
    const double distance = std::sqrt(dr * dr + dg * dg + db * db) / std::sqrt(3.0);
    return distance < 0.25 ? text : colors.alarm;
}

// Expects t within 0..1, which keeps each channel in range; the pulse clamps its value before
// calling.
QColor CardAnimation::blend(const QColor &a, const QColor &b, qreal t)
{
    auto mix = [t](int x, int y) { return qRound(x + (y - x) * t); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                  mix(a.alpha(), b.alpha()));
}

QColor CardAnimation::faded(QColor color, qreal opacity)
{
    // Scales the alpha the colour already has: half opaque at 0.5 becomes a quarter.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace tallowin
