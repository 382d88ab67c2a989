#pragma once

#include "models/active_alarm.h"
#include "ui/alarm/acknowledge_button.h"
#include "ui/alarm/card_animation.h"
#include "ui/alarm/card_surface.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace tallowin {

struct AppColors;
class CardFill;
class CardHost;
class CardText;
class ChipFlow;
class Pill;
class RingingMark;
class TimerHandle;

// The alarm card: laid over the whole window while an alarm is active, it dims what is behind,
// shows a rounded card that flashes, pulses or holds a colour as the chime says, with the ringing
// mark, where the alert comes from, its headline, detail and first six variables, and one
// "Acknowledge" button that has the keyboard focus (Return or Space). It keeps the screen awake
// while it shows, measures the card once per alarm for the window fit, and ends an alarm that needs
// no acknowledgement after the chime's visual duration.
//
// Nothing runs while no alarm is set or the card is hidden: no animation, no timer.
class AlarmOverlay : public QWidget {
    Q_OBJECT
public:
    explicit AlarmOverlay(QWidget *parent = nullptr);

    // How long the card must have been on screen before a key acknowledges it (a click always
    // does).
    static constexpr qint64 KeyGuardMs = 750;
    ~AlarmOverlay() override;

    // Shows the alarm. A different alert id re-measures the card and restarts its animation and
    // auto-dismiss timer for the new chime.
    void setAlarm(const ActiveAlarm &alarm);
    const std::optional<ActiveAlarm> &alarm() const { return _alarm; }
    // Removes the card: timer cancelled, animation stopped, wake lock released, hidden.
    void clearAlarm();

    // The device's visualEnabled: off keeps the card in the background colour, still.
    void setShowVisual(bool showVisual);
    bool showVisual() const { return _showVisual; }

    // Asked to end the alarm: byUser true from "Acknowledge", false from the auto-dismiss timer.
    void setOnDismiss(std::function<void(bool byUser)> onDismiss);
    // Receives the card's own laid-out size, once per alarm.
    void setOnCardSize(std::function<void(QSizeF)> onCardSize);

    // The animation's value, 0..1 (driven by the animation; tests set it directly).
    void setAnimationValue(qreal value);
    qreal animationValue() const { return _value; }
    bool isAnimating() const;
    // The period set up for the shown alarm, in ms (0 before the first alarm).
    int animationPeriodMs() const;

    QColor cardColor() const { return _cardColor; }
    QColor textColor() const { return _textColor; }
    QColor markColor() const { return _markColor; }
    QWidget *card() const { return _card; }
    // What the provenance line and the content show (for tests and screenshots).
    QString sourceText() const;
    QString slugText() const;
    bool showsMissedPill() const;
    QString headlineText() const;
    QString detailText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void _build();
    void _refresh();
    void _applyColours();
    void _startUp();
    void _setUpAnimation();
    void _updateRunning();
    void _scheduleMeasure();
    void _measureCard();
    void _fitToParent();
    // The Acknowledge button holds the focus whenever the card shows.
    void _takeFocus();
    // Tells assistive technology, once per card and once it is on screen, that an alert shows.
    void _announce();
    // Something else took the focus while the card shows: the card takes it back.
    void _focusMoved(QWidget *now);
    // While the card shows, keys that reach its window and miss the button still acknowledge.
    void _watchKeys(bool on);
    bool _windowKey(QKeyEvent *key);
    // Whether a key may acknowledge yet: only once the card has been on screen a while, so that
    // typing meant for something else as the card comes up does not answer an unseen alarm.
    bool _keysArmed() const;

    std::optional<ActiveAlarm> _alarm;
    bool _showVisual = true;
    std::function<void(bool)> _onDismiss;
    std::function<void(QSizeF)> _onCardSize;

    // The card colour's curve over time and its frames.
    CardAnimation _animation;
    qreal _value = 0;
    // The animation's time when the mark's arcs last moved (while the card drives them).
    int _wavesAt = 0;
    std::unique_ptr<TimerHandle> _autoDismiss;
    bool _measured = false;
    // Whether this alert's card has been painted yet (its first frame is logged).
    bool _painted = false;
    // Whether this card was announced, and whether Qt already said it appeared.
    bool _announced = false;
    bool _showingAnnounced = false;
    // When this alert's card was first painted (monotonic), for the key guard.
    std::optional<qint64> _paintedAtUs;
    bool _measureQueued = false;
    bool _holdsWakeLock = false;

    QColor _cardColor;
    QColor _textColor;
    QColor _markColor;

    QScrollArea *_scroll = nullptr;
    CardHost *_host = nullptr;
    CardSurface *_card = nullptr;
    CardFill *_body = nullptr;
    QVBoxLayout *_cardLayout = nullptr;
    RingingMark *_mark = nullptr;
    CardText *_source = nullptr;
    CardText *_slug = nullptr;
    Pill *_missed = nullptr;
    CardText *_headline = nullptr;
    CardText *_detail = nullptr;
    ChipFlow *_chips = nullptr;
    QSpacerItem *_detailGap = nullptr;
    QSpacerItem *_chipsGap = nullptr;
    AcknowledgeButton *_button = nullptr;
    QPointer<QWidget> _keyWindow;
    // Where the focus was when the card came (a field being typed in): it goes back there after.
    QPointer<QWidget> _focusBefore;
    bool _reclaiming = false;
};

} // namespace tallowin
