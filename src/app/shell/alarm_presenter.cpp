#include "shell/alarm_presenter.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/log.h"
#include "desktop/desktop_window.h"
#include "models/ring_event.h"
#include "ui/alarm/alarm_overlay.h"

#include <QDialog>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <cmath>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// The card stays a little past the visual so that its last flash is seen whole.
constexpr qint64 kAutoDismissGraceMs = 400;
constexpr qreal kWindowMargin = 48;

QString flag(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// A message value as the log shows it: true, false, null, or its text.
QString shown(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return u"null"_s;
    if (value.typeId() == QMetaType::Bool)
        return flag(value.toBool());
    return value.toString();
}

// A real number the way the log writes sizes: always with a decimal point.
QString real(qreal value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n'))
        text += u".0"_s;
    return text;
}

QCoro::Task<void> presentWindow(QString activationToken)
{
    co_await DesktopWindow::present(std::move(activationToken));
}

QCoro::Task<void> hideWindow()
{
    co_await DesktopWindow::hide();
}

QCoro::Task<void> fitWindow(int width, int height)
{
    co_await DesktopWindow::fitTo(width, height);
}

} // namespace

AlarmPresenter::AlarmPresenter(QWidget *shell, Store store,
                               std::function<void(const ServiceMessage &)> toAlarm,
                               std::function<void()> changed)
    : _shell(shell), _store(std::move(store)), _toAlarm(std::move(toAlarm)),
      _changed(std::move(changed)),
      _owned({[this] { _closeAppScreen(); }, [this] { return _activeAlarm.has_value(); },
              [this] {
                  _activeAlarm.reset();
                  _changed();
              }})
{}

AlarmPresenter::~AlarmPresenter()
{
    delete _overlay;
}

AlarmOverlay *AlarmPresenter::overlay()
{
    // Widgets cost memory and styling work even while hidden; a program that waits in the tray
    // builds none until it shows something.
    if (!_overlay) {
        // On the window itself, not in the shell: whatever else is laid over the screens (a
        // sheet) is a child of the window, and the card must be above all of it.
        _overlay = new AlarmOverlay(_shell->window());
        _overlay->hide();
        _overlay->setOnDismiss([this](bool byUser) { dismiss(byUser); });
        _overlay->setOnCardSize([this](QSizeF card) { _windowFit().measured(card); });
    }
    return _overlay;
}

AlarmWindowFit &AlarmPresenter::_windowFit()
{
    if (!_fit)
        _fit =
            std::make_unique<AlarmWindowFit>([this](QSizeF card) { _fitWindowToAlarmCard(card); });
    return *_fit;
}

bool AlarmPresenter::hasAutoDismissTimer() const
{
    return _autoDismiss && _autoDismiss->isActive();
}

QSize AlarmPresenter::windowSizeFor(QSizeF card)
{
    return QSize(int(std::ceil(card.width() + kWindowMargin)),
                 int(std::ceil(card.height() + kWindowMargin)));
}

void AlarmPresenter::updateCard()
{
    if (_activeAlarm) {
        _closeDialogs();
        AlarmOverlay *card = overlay();
        if (card->parentWidget() != _shell->window())
            card->setParent(_shell->window()); // the shell has moved into a window since
        card->setShowVisual(_store.settings().visualEnabled());
        card->setGeometry(card->parentWidget()->rect());
        card->setAlarm(*_activeAlarm);
        card->show();
        card->raise();
    } else if (_overlay && _overlay->alarm()) {
        _overlay->clearAlarm();
    }
}

void AlarmPresenter::_closeDialogs()
{
    // A dialog of the window is modal: the card under it could not be clicked. It goes as if
    // cancelled, so nothing it asked about happens behind the alarm.
    const QList<QDialog *> dialogs = _shell->window()->findChildren<QDialog *>();
    for (QDialog *dialog : dialogs) {
        if (dialog->isVisible())
            dialog->reject();
    }
}

void AlarmPresenter::fitCardToShell()
{
    if (_overlay && _overlay->parentWidget())
        _overlay->setGeometry(_overlay->parentWidget()->rect());
}

bool AlarmPresenter::lifecycleChanged(const QString &previous, const QString &now)
{
    if (_owned.lifecycleChanged(previous, now) && _activeAlarm &&
        !_activeAlarm->spec().notify().requireAck()) {
        logLine(u"backgrounded during a self-dismissing alarm; finishing"_s);
        dismiss(false);
        return true;
    }
    return false;
}

void AlarmPresenter::answered(const QString &alertId)
{
    if (!_activeAlarm || _activeAlarm->event().id() != alertId)
        return;
    _autoDismiss.reset();
    _activeAlarm.reset();
    _changed();
    _restoreScreen();
    _owned.answered();
}

void AlarmPresenter::onNotificationResponse(const NotificationResponse &response)
{
    if (!response.actionId) {
        // A click on the notification itself brings the window forward, with the focus where
        // the server handed out the desktop's permission for it.
        runDetached(presentWindow(response.activationToken), u"window present failed: "_s);
        return;
    }
    if (*response.actionId != kAcknowledgeAction || !response.payload ||
        response.payload->isEmpty())
        return;
    const QString id = *response.payload;
    if (_activeAlarm && _activeAlarm->event().id() == id && !_owned.finishing()) {
        // Exactly what the card's button does.
        dismiss(true);
        return;
    }
    // No card of it here (a newer one replaced it, or its chime has none): the service
    // acknowledges that alert, once; a later alarm keeps ringing.
    _toAlarm(QVariantMap{{u"t"_s, u"stop"_s}, {u"byUser"_s, true}, {u"id"_s, id}});
}

QCoro::Task<void> AlarmPresenter::showAlarm(ServiceMessage message)
{
    std::optional<RingEvent> event;
    try {
        event = RingEvent::tryParse(message, Clock::instance().nowUs());
    } catch (const std::exception &) {
        co_return;
    }
    if (!event || event->isExpired(Clock::instance().nowUs()))
        co_return;
    QPointer<AlarmPresenter> self(this);
    try {
        co_await _store.reload();
    } catch (const std::exception &error) {
        // What is in memory is the best there is.
        logLine(u"store reload failed: "_s + errorText(error));
    }
    if (!self)
        co_return;
    const std::optional<CachedChime> cached = _store.chime(event->chime());
    const ChimeSpec spec = cached ? cached->spec() : ChimeSpec::defaultChime();
    const QVariant appWasOpen = message.value(u"app_was_open"_s);
    _owned.begin(appWasOpen);
    logLine(u"show "_s + event->id() + u": app_was_open="_s + shown(appWasOpen) +
            u" ownsScreen="_s + flag(_owned.owns()) + u" requireAck="_s +
            flag(spec.notify().requireAck()));
    if (!spec.visual().isVisible()) {
        logLine(u"show "_s + event->id() + u": no visual, leaving the screen alone"_s);
        co_return;
    }
    _windowFit().newCardComing();
    const ActiveAlarm alarm(*event, spec, Clock::instance().nowMs());
    _activeAlarm = alarm;
    _changed();
    _autoDismiss.reset();
    if (!spec.notify().requireAck())
        _autoDismiss = Clock::instance().singleShot(
            spec.visual().durationMs() + kAutoDismissGraceMs, [this] { dismiss(false); });
    const bool wasVisible = co_await DesktopWindow::present();
    if (!self)
        co_return;
    if (wasVisible)
        co_return;
    if (_activeAlarm != alarm) {
        // The card went while the window came forward: put the window away again, unless a
        // newer card keeps it.
        if (!_activeAlarm)
            runDetached(hideWindow(), u"window hide failed: "_s);
        else if (!_windowRaised) {
            _windowRaised = true;
            _windowFit().raisedForAlarm();
        }
        co_return;
    }
    _windowRaised = true;
    _windowFit().raisedForAlarm();
}

void AlarmPresenter::dismiss(bool byUser)
{
    if (_owned.finishing())
        return;
    _autoDismiss.reset();
    QVariantMap stop{{u"t"_s, u"stop"_s}, {u"byUser"_s, byUser}};
    // Names the card's alert, so that a stop never ends a newer alarm than the one seen.
    if (_activeAlarm)
        stop.insert(u"id"_s, _activeAlarm->event().id());
    _toAlarm(stop);
    if (!_owned.owns()) {
        _activeAlarm.reset();
        _changed();
    }
    _restoreScreen();
    logLine(u"dismiss: ownsScreen="_s + flag(_owned.owns()));
    _owned.ended();
}

void AlarmPresenter::_restoreScreen()
{
    _windowFit().reset();
    if (_windowRaised) {
        _windowRaised = false;
        runDetached(hideWindow(), u"window hide failed: "_s);
    }
}

QString AlarmPresenter::windowFitLine(QSizeF card)
{
    const QSize window = windowSizeFor(card);
    return u"window fit: card "_s + real(card.width()) + u'x' + real(card.height()) +
           u" -> window "_s + QString::number(window.width()) + u'x' +
           QString::number(window.height());
}

void AlarmPresenter::_fitWindowToAlarmCard(QSizeF card)
{
    const QSize window = windowSizeFor(card);
    logLine(windowFitLine(card));
    runDetached(fitWindow(window.width(), window.height()), u"window fit failed: "_s);
}

void AlarmPresenter::_closeAppScreen()
{
    // The desktop's way of closing the app's screen: the window goes back to the tray.
    runDetached(hideWindow(), u"window hide failed: "_s);
}

} // namespace tallowin
