#include "ui/alarm/alarm_overlay.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/shown_text.h"
#include "platform/screen_wake_lock.h"
#include "ui/alarm/acknowledge_button.h"
#include "ui/alarm/card_animation.h"
#include "ui/alarm/card_fill.h"
#include "ui/alarm/card_host.h"
#include "ui/alarm/card_surface.h"
#include "ui/alarm/ringing_mark.h"
#include "ui/theme.h"
#include "ui/widgets/card_text.h"
#include "ui/widgets/chip_flow.h"
#include "ui/widgets/pill.h"

#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

constexpr int MaxChips = 6;

QFont systemFont(qreal points, int weight = QFont::Normal,
                 QFontDatabase::SystemFont kind = QFontDatabase::GeneralFont)
{
    QFont f = QFontDatabase::systemFont(kind);
    f.setPointSizeF(points);
    f.setWeight(QFont::Weight(weight));
    return f;
}

} // namespace

AlarmOverlay::AlarmOverlay(QWidget *parent)
    : QWidget(parent), _animation(this, [this](qreal value) { setAnimationValue(value); })
{
    setAccessibleName(u"Alarm"_s);
    _build();
    hide();
    if (parent) {
        parent->installEventFilter(this);
        _fitToParent();
    }
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { _focusMoved(now); });
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        _applyColours();
        _updateRunning();
        update();
    });
}

AlarmOverlay::~AlarmOverlay()
{
    if (_holdsWakeLock)
        ScreenWakeLock::instance().release();
}

void AlarmOverlay::_build()
{
    auto whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea;
    whole->addWidget(_scroll);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setAutoFillBackground(false);
    _host = new CardHost;
    _card = new CardSurface(_host);
    _card->setAccessibleName(u"Alarm card"_s);
    _host->setCard(_card);

    _mark = new RingingMark;
    _mark->setMarkSize(72);
    const QMargins reach = _mark->overflow();

    auto margins = new QVBoxLayout(_card);
    // The arcs reach beyond the mark's area: its widget takes that room from the margin above it
    // and the gap below it, so the area itself sits where the card's spacing says.
    margins->setContentsMargins(28, qMax(0, 32 - reach.top()), 28, 24);
    margins->setSpacing(0);
    _body = new CardBody;
    margins->addWidget(_body);
    _cardLayout = new QVBoxLayout(_body);
    _cardLayout->setContentsMargins(0, 0, 0, 0);
    _cardLayout->setSpacing(0);
    _cardLayout->addWidget(_mark, 0, Qt::AlignHCenter);
    _cardLayout->addSpacing(qMax(0, 20 - reach.bottom()));

    auto provenance = new QHBoxLayout;
    provenance->setSpacing(8);
    provenance->addStretch(1);
    _source = new CardText(CardText::Mode::elide);
    _source->setFont(systemFont(15, QFont::DemiBold));
    _slug = new CardText(CardText::Mode::elide);
    _slug->setFont(systemFont(13));
    _missed = new Pill;
    _missed->setPointSize(11);
    _missed->setBorderOpacity(0.4);
    provenance->addWidget(_source, 0, Qt::AlignVCenter);
    provenance->addWidget(_slug, 0, Qt::AlignVCenter);
    provenance->addWidget(_missed, 0, Qt::AlignVCenter);
    provenance->addStretch(1);
    _cardLayout->addLayout(provenance);
    _cardLayout->addSpacing(14);

    _headline = new CardText(CardText::Mode::wrap);
    _headline->setFont(systemFont(26, QFont::Bold));
    _headline->setLineHeight(1.15);
    _cardLayout->addWidget(_headline);
    _detailGap = new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _cardLayout->addItem(_detailGap);
    _detail = new CardText(CardText::Mode::wrap);
    _detail->setFont(systemFont(15));
    _cardLayout->addWidget(_detail);
    _chipsGap = new QSpacerItem(0, 14, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _cardLayout->addItem(_chipsGap);
    _chips = new ChipFlow;
    _chips->setObjectName(u"chips"_s);
    _chips->setFont(systemFont(12, QFont::Normal, QFontDatabase::FixedFont));
    _cardLayout->addWidget(_chips);
    _cardLayout->addSpacing(24);

    _button = new AcknowledgeButton(systemFont(15, QFont::Bold));
    _cardLayout->addWidget(_button);
    _button->installEventFilter(this);
    connect(_button, &QPushButton::clicked, this, [this] {
        if (_onDismiss)
            _onDismiss(true);
    });

    _scroll->setWidget(_host);
    // setWidget turns the background filling on; the backdrop must show through.
    _host->setAutoFillBackground(false);
    _scroll->setFocusPolicy(Qt::NoFocus);
}

void AlarmOverlay::setOnDismiss(std::function<void(bool)> onDismiss)
{
    _onDismiss = std::move(onDismiss);
}

void AlarmOverlay::setOnCardSize(std::function<void(QSizeF)> onCardSize)
{
    _onCardSize = std::move(onCardSize);
}

void AlarmOverlay::setAlarm(const ActiveAlarm &alarm)
{
    const bool first = !_alarm.has_value();
    const bool newAlert = first || _alarm->event().id() != alarm.event().id();
    const bool newVisual = first || !(_alarm->spec().visual() == alarm.spec().visual());
    _alarm = alarm;
    _refresh();
    if (newAlert) {
        // A new alert is a new card: its own animation, its own duration, its own size.
        _measured = false;
        _painted = false;
        _paintedAtUs.reset();
        _announced = false;
        _showingAnnounced = false;
        _startUp();
    } else if (newVisual) {
        _setUpAnimation();
    }
    _applyColours();
    // Where the keyboard is in this window, also while another window has it (a dialog that just
    // went as cancelled handed the focus back to this window, which is not active yet).
    QWidget *focused = QApplication::focusWidget();
    if (!focused || focused->window() != window())
        focused = window()->focusWidget();
    if (focused && focused != _button && !isAncestorOf(focused) && focused->window() == window())
        _focusBefore = focused;
    if (isHidden()) {
        _fitToParent();
        show();
    }
    raise();
    _button->setFocus(Qt::OtherFocusReason);
    _updateRunning();
    _scheduleMeasure();
    _announce();
}

void AlarmOverlay::clearAlarm()
{
    _alarm.reset();
    _autoDismiss.reset();
    _measured = false;
    hide();
    _updateRunning();
    // What the user was doing before the alarm is as they left it, focus included, and in view:
    // the list it is in may have grown meanwhile (the alarm just joined the history above it).
    // Scrolled first, so that whoever watches the focus arriving sees where it ends up.
    if (_focusBefore && _focusBefore->isVisible()) {
        for (QWidget *up = _focusBefore->parentWidget(); up; up = up->parentWidget()) {
            if (auto area = qobject_cast<QScrollArea *>(up))
                area->ensureWidgetVisible(_focusBefore);
        }
        _focusBefore->setFocus(Qt::OtherFocusReason);
    }
    _focusBefore.clear();
}

void AlarmOverlay::setShowVisual(bool showVisual)
{
    if (showVisual == _showVisual)
        return;
    _showVisual = showVisual;
    _mark->setAnimate(showVisual);
    _applyColours();
    _updateRunning();
}

void AlarmOverlay::_startUp()
{
    _setUpAnimation();
    _autoDismiss.reset();
    const int duration = _alarm->spec().visual().durationMs();
    if (duration > 0) {
        _autoDismiss = Clock::instance().singleShot(duration, [this] {
            if (_alarm && !_alarm->spec().notify().requireAck() && _onDismiss)
                _onDismiss(false);
        });
    }
}

void AlarmOverlay::_setUpAnimation()
{
    _animation.setUp(_alarm->spec().visual());
    _value = 0;
}

bool AlarmOverlay::isAnimating() const
{
    return _animation.isRunning();
}

int AlarmOverlay::animationPeriodMs() const
{
    return _animation.periodMs();
}

void AlarmOverlay::_updateRunning()
{
    const bool shown = _alarm.has_value() && isVisible();
    const QString mode = _alarm ? _alarm->spec().visual().mode() : QString();
    const bool animated = mode == u"flash"_s || mode == u"pulse"_s;
    // Two colours that look the same (or a pulse too slow to move a channel) need no frames.
    const double repaints =
        _alarm ? CardAnimation::cardRepaintsPerSecond(_alarm->spec().visual(),
                                                      _animation.periodMs(), AppTheme::c(this))
               : 0;
    const bool run = shown && _showVisual && animated && _animation.isSetUp() && repaints > 0;
    if (run)
        _animation.start(repaints);
    else
        _animation.stop();
    // A card that repaints itself often repaints the mark with it: the arcs need no frames of
    // their own then (one repaint and one flush per frame instead of two).
    const bool drive = run && repaints >= 20;
    if (drive && !_mark->driven())
        _wavesAt = _animation.currentTime();
    _mark->setDriven(drive);

    if (shown && !_holdsWakeLock) {
        ScreenWakeLock::instance().acquire(u"An alarm is showing"_s);
        _holdsWakeLock = true;
    } else if (!shown && _holdsWakeLock) {
        ScreenWakeLock::instance().release();
        _holdsWakeLock = false;
    }
}

void AlarmOverlay::setAnimationValue(qreal value)
{
    if (value == _value)
        return;
    _value = value;
    const QColor card = _cardColor;
    _applyColours();
    if (_mark->driven() && _cardColor != card && _animation.isSetUp()) {
        // The card repaints, the mark with it: the arcs move on by the time since their last move.
        const int now = _animation.currentTime();
        const int elapsed = qMax(0, now - _wavesAt);
        _wavesAt = now;
        _mark->setProgress(
            std::fmod(_mark->progress() + qreal(elapsed) / RingingMark::WavePeriodMs, 1.0));
    }
}

void AlarmOverlay::_refresh()
{
    const RingEvent &event = _alarm->event();
    const bool named = event.sourceName().has_value();
    _source->setText(shownText(named ? *event.sourceName() : event.chime()));
    _slug->setText(shownText(event.chime()));
    _slug->setVisible(named);
    _missed->set(u"missed while offline"_s, _missed->color());
    _missed->setVisible(event.replay());

    _headline->setText(_alarm->headline());
    const QString detail = _alarm->detail();
    _detail->setText(detail);
    _detail->setVisible(!detail.isEmpty());
    _detailGap->changeSize(0, detail.isEmpty() ? 0 : 10, QSizePolicy::Minimum, QSizePolicy::Fixed);

    QStringList chips;
    for (const auto &[name, text] : event.vars()) {
        if (chips.size() == MaxChips)
            break;
        chips.append(shownText(name + u": "_s + text));
    }
    _chips->setTexts(chips);
    _chips->setVisible(!chips.isEmpty());
    _chipsGap->changeSize(0, chips.isEmpty() ? 0 : 14, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _cardLayout->invalidate();
    _card->setAccessibleName(_alarm->headline());
    _card->setAccessibleDescription(detail);
}

void AlarmOverlay::_announce()
{
    if (!_alarm || !isVisible() || _announced)
        return;
    _announced = true;
    if (!_showingAnnounced) {
        // A card that replaces one on screen does not appear anew: bridges that present an alert
        // when it appears (AT-SPI's showing state of an alert) are told it did.
        QAccessibleEvent appeared(_card, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&appeared);
    }
    QAccessibleEvent alert(_card, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void AlarmOverlay::_applyColours()
{
    const AppColors &colors = AppTheme::c(this);
    const ChimeVisual visual = _alarm ? _alarm->spec().visual() : ChimeVisual();
    const QColor card = CardAnimation::cardColorFor(visual, _showVisual, _value, colors);
    const QColor text = CardAnimation::contrast(card);
    const QColor mark = CardAnimation::markColour(card, text, colors);
    if (card == _cardColor && text == _textColor && mark == _markColor)
        return;
    _cardColor = card;
    _textColor = text;
    _markColor = mark;
    _card->setColor(card);
    _body->setColor(card);
    _mark->setColor(mark);
    _mark->setBackground(card);
    const QColor line = CardAnimation::faded(text, 0.75);
    _source->setColor(line);
    _slug->setColor(CardAnimation::faded(text, 0.6));
    _missed->set(_missed->text(), line);
    _headline->setColor(text);
    _detail->setColor(CardAnimation::faded(text, 0.85));
    _chips->setColor(text);
    _button->setColors(text, card);
}

void AlarmOverlay::_scheduleMeasure()
{
    if (_measured || _measureQueued)
        return;
    _measureQueued = true;
    // After the frame that lays the card out.
    QTimer::singleShot(0, this, [this] {
        _measureQueued = false;
        _measureCard();
    });
}

void AlarmOverlay::_measureCard()
{
    if (_measured || !_alarm || !isVisible())
        return;
    _host->placeCard();
    const QSize size = _card->size();
    if (size.isEmpty())
        return;
    _measured = true;
    if (_onCardSize)
        _onCardSize(QSizeF(size));
}

void AlarmOverlay::_fitToParent()
{
    if (auto parent = parentWidget())
        setGeometry(parent->rect());
}

void AlarmOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), CardAnimation::faded(AppTheme::c(this).bg, 0.82));
    // Paints come only while the window is on screen: this is when the alarm is first seen
    // (the card's own widgets follow in the same pass).
    if (_alarm && !_painted) {
        _painted = true;
        _paintedAtUs = Clock::instance().monotonicUs();
        logLine(u"card painted "_s + _alarm->event().id());
    }
}

void AlarmOverlay::showEvent(QShowEvent *)
{
    // Qt has just told assistive technology that the card (with the overlay) appeared.
    _showingAnnounced = true;
    _announce();
    _watchKeys(true);
    // Also when the window itself comes up: a card set while the window was hidden (started into
    // the tray) gave the focus to a button that was not on screen yet.
    _takeFocus();
    _updateRunning();
    _scheduleMeasure();
}

void AlarmOverlay::hideEvent(QHideEvent *)
{
    _watchKeys(false);
    _updateRunning();
}

void AlarmOverlay::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ParentAboutToChange && parentWidget())
        parentWidget()->removeEventFilter(this);
    if (event->type() == QEvent::ParentChange && parentWidget()) {
        parentWidget()->installEventFilter(this);
        _fitToParent();
    }
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        _takeFocus();
    QWidget::changeEvent(event);
}

void AlarmOverlay::_takeFocus()
{
    if (_alarm && isVisible())
        _button->setFocus(Qt::ActiveWindowFocusReason);
}

void AlarmOverlay::_focusMoved(QWidget *now)
{
    if (_reclaiming || !_alarm || !isVisible() || !now || now == this || isAncestorOf(now) ||
        now->window() != window())
        return;
    // Nothing behind the card keeps the keyboard while it shows (a sheet's or dialog's own
    // focus keeping, a screen refocusing a control): a key typed there would go to something the
    // user cannot see.
    _reclaiming = true;
    _button->setFocus(Qt::OtherFocusReason);
    _reclaiming = false;
}

void AlarmOverlay::_watchKeys(bool on)
{
    QWidget *top = on ? window() : nullptr;
    if (top == _keyWindow)
        return;
    if (_keyWindow)
        _keyWindow->removeEventFilter(this);
    _keyWindow = top;
    if (_keyWindow)
        _keyWindow->installEventFilter(this);
}

bool AlarmOverlay::_windowKey(QKeyEvent *key)
{
    if (!_alarm || !isVisible() || (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)))
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // The card covers the window: a key that missed the button (the window had no focus
        // widget, or one behind the card) is still meant for it.
        if (!key->isAutoRepeat() && _keysArmed())
            _button->click();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        _button->setFocus(Qt::TabFocusReason);
        return true;
    default:
        return false;
    }
}

bool AlarmOverlay::_keysArmed() const
{
    return _paintedAtUs && Clock::instance().monotonicUs() - *_paintedAtUs >= KeyGuardMs * 1000;
}

bool AlarmOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _button && event->type() == QEvent::KeyPress && !_keysArmed()) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Select:
            // Too early to be an answer; held back here, it does not reach the screen behind.
            return true;
        default:
            break;
        }
    }
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _fitToParent();
    if (watched == _keyWindow && event->type() == QEvent::KeyPress &&
        _windowKey(static_cast<QKeyEvent *>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool AlarmOverlay::focusNextPrevChild(bool next)
{
    // Also asked while the card hides: the focus then moves on as usual.
    if (!_alarm || !isVisible())
        return QWidget::focusNextPrevChild(next);
    // The card has one control; Tab must not wander to the screen behind it.
    _button->setFocus(Qt::TabFocusReason);
    return true;
}

QString AlarmOverlay::sourceText() const
{
    return _source->text();
}

QString AlarmOverlay::slugText() const
{
    return _slug->isHidden() ? QString() : _slug->text();
}

bool AlarmOverlay::showsMissedPill() const
{
    return !_missed->isHidden();
}

QString AlarmOverlay::headlineText() const
{
    return _headline->text();
}

QString AlarmOverlay::detailText() const
{
    return _detail->isHidden() ? QString() : _detail->text();
}

} // namespace tallowin
