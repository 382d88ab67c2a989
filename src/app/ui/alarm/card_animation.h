#pragma once

#include "models/chime_spec.h"

#include <QColor>
#include <QElapsedTimer>

#include <functional>

class QObject;
class QTimer;
class QVariantAnimation;

namespace tallowin {

struct AppColors;

// The card colour's course over time, and the colour maths behind it (no widgets: QtGui only).
//
// The curve is a QVariantAnimation that is never started: frames come from a single-shot timer,
// only at the moments the colour changes (an animation would tick at 60 Hz, 54 of every 60 ticks
// leaving a 2 Hz flash as it was), and set its time.
class CardAnimation {
public:
    // The curve and its frame timer are made on the first setUp(), as children of `owner`;
    // `onValue` receives each value the curve moves to.
    CardAnimation(QObject *owner, std::function<void(qreal)> onValue);
    ~CardAnimation();
    CardAnimation(const CardAnimation &) = delete;
    CardAnimation &operator=(const CardAnimation &) = delete;

    // Sets the curve up for the visual, stopped, at its time 0.
    void setUp(const ChimeVisual &visual);
    bool isSetUp() const { return _controller != nullptr; }
    // The period set up, in ms (0 before the first setUp()).
    int periodMs() const { return _periodMs; }
    // Runs the frames on from the time reached; a pulse moves `repaintsPerSecond` times a second
    // (60 at most).
    void start(double repaintsPerSecond);
    // Stops the frames, keeping the time reached.
    void stop();
    bool isRunning() const { return _framesOn; }
    // The curve's time, in ms within its loop.
    int currentTime() const;

    // 1000 / hz rounded, within 50 .. 5000 ms.
    static int periodMs(double hz);
    // The card colour for the chime's visual settings at an animation value.
    static QColor cardColorFor(const ChimeVisual &visual, bool showVisual, qreal value,
                               const AppColors &colors);
    // About how often the card's colour changes while it animates, per second.
    static double cardRepaintsPerSecond(const ChimeVisual &visual, int periodMs,
                                        const AppColors &colors);
    // Dark text on light cards, white on dark ones (WCAG 2 relative luminance above 0.45).
    static QColor contrast(const QColor &card);
    static double relativeLuminance(const QColor &color);
    // The look's alarm colour, or the text colour when that would not stand out from the card.
    static QColor markColour(const QColor &card, const QColor &text, const AppColors &colors);
    // Channel by channel, alpha included.
    static QColor blend(const QColor &a, const QColor &b, qreal t);
    static QColor faded(QColor color, qreal opacity);

private:
    // The animation's time: what ran before the last stop plus the time since the last start.
    qint64 _time() const;
    void _scheduleFrame();
    void _frame();

    QObject *_owner;
    std::function<void(qreal)> _onValue;
    QVariantAnimation *_controller = nullptr;
    QTimer *_frames = nullptr;
    QElapsedTimer _clock;
    bool _flash = false;
    bool _framesOn = false;
    qint64 _timeBefore = 0;
    // Between two frames of a pulse (ms): about one step of a colour channel.
    int _pulseFrameMs = 16;
    int _periodMs = 0;
};

} // namespace tallowin
