#include "ui/home/home_screen.h"

#include "alarm/alarm_runtime.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/failure.h"
#include "core/log.h"
#include "platform/start_at_login.h"
#include "ui/home/about_dialog.h"
#include "ui/home/home_account_card.h"
#include "ui/home/home_alerts_card.h"
#include "ui/home/home_chimes_card.h"
#include "ui/home/home_readiness_card.h"
#include "ui/home/home_settings_cards.h"
#include "ui/home/home_status_card.h"
#include "ui/home/home_test_alarm_card.h"
#include "ui/home/page_layout.h"
#include "ui/home/readiness_monitor.h"
#include "ui/home/senders_card.h"
#include "ui/home/unpair_dialog.h"
#include "ui/theme.h"
#include "ui/widgets/glyph.h"
#include "ui/widgets/message_bar.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

namespace {

// A message with nothing but its kind, under the key "t". Messages with more fields are built in
// place, as in _acknowledge().
ServiceMessage kind(const QString &t)
{
    return {{u"t"_s, t}};
}

QVBoxLayout *column(QWidget *owner)
{
    auto layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addStretch(); // keeps cards at the top of a column that is taller than they are
    return layout;
}

} // namespace

HomeScreen::HomeScreen(Store store, AlarmRuntime &runtime, QWidget *parent)
    : QWidget(parent), _store(std::move(store)), _runtime(runtime), _settings(_store.settings())
{
    setProperty("role", u"page"_s);
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(u"Tallowin"_s);
    // The screen itself takes the first focus, so no control shows a focus ring until the user
    // tabs to it.
    setFocusPolicy(Qt::ClickFocus);
    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto bar = new QWidget;
    bar->setProperty("role", u"appbar"_s);
    bar->setAttribute(Qt::WA_StyledBackground);
    auto barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 10, 12, 10);
    auto title = new QLabel(u"Tallowin"_s);
    title->setProperty("role", u"title"_s);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    title->setFont(titleFont);
    barRow->addWidget(title);
    barRow->addStretch();
    _refreshButton = new QToolButton;
    _refreshButton->setToolTip(u"Re-sync and refresh status"_s);
    _refreshButton->setAccessibleName(u"Re-sync and refresh status"_s);
    _refreshButton->setIconSize(QSize(20, 20));
    _refreshButton->setCursor(Qt::PointingHandCursor);
    _refreshButton->setFocusPolicy(Qt::StrongFocus);
    connect(_refreshButton, &QToolButton::clicked, this,
            [this] { runDetached(_resyncAndReload(), u"could not refresh the home screen: "_s); });
    barRow->addWidget(_refreshButton);
    _aboutButton = new QToolButton;
    _aboutButton->setToolTip(u"About Tallowin"_s);
    _aboutButton->setAccessibleName(u"About Tallowin"_s);
    _aboutButton->setIconSize(QSize(20, 20));
    _aboutButton->setCursor(Qt::PointingHandCursor);
    _aboutButton->setFocusPolicy(Qt::StrongFocus);
    connect(_aboutButton, &QToolButton::clicked, this, &HomeScreen::_openAbout);
    barRow->addWidget(_aboutButton);
    outer->addWidget(bar);
    auto barLine = new QFrame;
    barLine->setProperty("role", u"divider"_s);
    outer->addWidget(barLine);

    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus);
    auto page = new CentredPage(kMaxContentWidth, 16);
    _page = page;
    auto pageRow = new QHBoxLayout(page);
    pageRow->setContentsMargins(16, 16, 16, 20);
    _columns = new QWidget;
    pageRow->addWidget(_columns);
    auto columnsRow = new QHBoxLayout(_columns);
    columnsRow->setContentsMargins(0, 0, 0, 0);
    columnsRow->setSpacing(16);
    auto leftColumn = new QWidget;
    _left = column(leftColumn);
    _rightColumn = new QWidget;
    _right = column(_rightColumn);
    // Top-aligned, each column is as tall as its cards need at its width; the shorter one
    // leaves space below its last card rather than stretching the cards.
    columnsRow->addWidget(leftColumn, 1, Qt::AlignTop);
    columnsRow->addWidget(_rightColumn, 1, Qt::AlignTop);
    _scroll->setWidget(page);
    outer->addWidget(_scroll, 1);

    _statusCard = new HomeStatusCard;
    _readinessCard = new HomeReadinessCard;
    _sendersSlot = new QWidget;
    auto slotLayout = new QVBoxLayout(_sendersSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    _sendersSlot->hide();
    _alertsCard = new HomeAlertsCard;
    _overridesCard = new HomeOverridesCard;
    _desktopCard = new HomeDesktopCard;
    _appearanceCard = new HomeAppearanceCard;
    _checkInCard = new HomeCheckInCard;
    _chimesCard = new HomeChimesCard;
    _testAlarmCard = new HomeTestAlarmCard;
    _accountCard = new HomeAccountCard;
    _cards = {_statusCard,     _readinessCard, _alertsCard, _overridesCard, _desktopCard,
              _appearanceCard, _checkInCard,   _chimesCard, _testAlarmCard, _accountCard};

    connect(_checkInCard, &HomeCheckInCard::chosen, this, [this](int seconds) {
        _update(_settings.copyWith(std::nullopt, std::nullopt, std::nullopt, seconds));
    });
    connect(_appearanceCard, &HomeAppearanceCard::chosen, this, &HomeScreen::_chooseThemeMode);
    connect(_overridesCard, &HomeOverridesCard::changed, this, &HomeScreen::_update);
    connect(_overridesCard, &HomeOverridesCard::dragged, this,
            [this](const DeviceSettings &settings) {
                _settings = settings;
                refresh();
            });
    connect(_alertsCard, &HomeAlertsCard::acknowledge, this, [this](const AlertRecord &record) {
        runDetached(_acknowledge(record), u"could not acknowledge from the history: "_s);
    });
    connect(_alertsCard, &HomeAlertsCard::clear, this,
            [this] { runDetached(_clearAlerts(), u"could not clear the history: "_s); });
    connect(_accountCard, &HomeAccountCard::unpair, this, &HomeScreen::_askUnpair);
    connect(_testAlarmCard, &HomeTestAlarmCard::ring, this, &HomeScreen::_ringTestAlarm);
    // The switch shows what the readiness card last found set up.
    connect(&_readinessCard->monitor(), &ReadinessMonitor::changed, this, [this] {
        _desktopCard->setStartAtLogin(
            _readinessCard->monitor().facts().startAtLogin.value_or(false));
    });
    connect(_desktopCard, &HomeDesktopCard::startAtLoginToggled, this, [this](bool on) {
        runDetached(_setStartAtLogin(on), u"could not change start at login: "_s);
    });

    _messageBar = new MessageBar(this);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { _keepClearOfMessages(now); });
    _layoutColumns(false);
    // Once the slot is in its column: shown before, it would become a window of its own.
    setSendersCard(new SendersCard(_store, _messageBar));
    refresh();
}

HomeScreen::~HomeScreen()
{
    // Children going (a dialog's hiding) move the focus; the screen they would tell is half gone.
    disconnect(qApp, nullptr, this, nullptr);
}

void HomeScreen::setStatus(const LinkStatus &status)
{
    _status = status;
    refresh();
}

void HomeScreen::setThemeMode(ThemeMode mode)
{
    _themeMode = mode;
    refresh();
}

void HomeScreen::setOnUnpaired(UnpairedCallback callback)
{
    _onUnpaired = std::move(callback);
}

void HomeScreen::setOnThemeMode(ThemeModeCallback callback)
{
    _onThemeMode = std::move(callback);
}

// Call this only once the slot sits in a column. A card added later is not refreshed here; it gets
// its first values at the next refresh().
void HomeScreen::setSendersCard(QWidget *card)
{
    _sendersSlot->layout()->addWidget(card);
    _sendersSlot->show();
    // A card of the screen's kind is refreshed with the others.
    if (auto homeCard = qobject_cast<HomeCard *>(card))
        _cards << homeCard;
}

QString HomeScreen::message() const
{
    return _messageBar->text();
}

void HomeScreen::refresh()
{
    if (!_messageBar) // still being built
        return;
    const AppColors &colors = AppTheme::c(this);
    const HomeView view{_store, _settings, _status, _themeMode, colors};
    for (HomeCard *card : std::as_const(_cards))
        card->refresh(view);
    _refreshButton->setIcon(glyphIcon(Glyph::refresh, colors.text));
    _aboutButton->setIcon(glyphIcon(Glyph::info, colors.text));
    _orderTabs();
}

// Shows the new settings before they are saved, so the controls respond at once; _save() takes
// them back if the write fails.
void HomeScreen::_update(const DeviceSettings &settings)
{
    _settings = settings;
    refresh();
    runDetached(_save(settings), u"could not apply the device settings: "_s);
}

// The settings are taken by value: a reference could dangle once the coroutine is suspended and
// the caller has moved on.
QCoro::Task<void> HomeScreen::_save(DeviceSettings settings)
{
    // The screen may go while the write is under way; the store and the runtime outlive it.
    QPointer<HomeScreen> self(this);
    Store store = _store;
    AlarmRuntime *runtime = &_runtime;
    try {
        co_await store.saveSettings(settings);
    } catch (const std::exception &error) {
        logLine(u"could not save the device settings: "_s + errorText(error));
        if (!self)
            co_return;
        // Shown as they are in effect, unless a later change has replaced this one meanwhile.
        if (self->_settings == settings) {
            // If the user picks A and then B, and the write of A fails, the working copy is
            // already B and stays. Only if it still equals A does it return to what the store
            // holds.
            self->_settings = store.settings();
            self->refresh();
        }
        self->_messageBar->showCouldNotSave();
        co_return;
    }
    // Reached only after a successful write, so the alarm service is not told of settings that
    // were not saved. It is told even if the screen has gone meanwhile.
    runtime->toAlarm(kind(u"settings"_s));
}

// The two messages are sent without waiting for an answer, so this reload may come before the
// service has acted. What it writes later appears with the timer's reloads.
QCoro::Task<void> HomeScreen::_resyncAndReload()
{
    _runtime.toAlarm(kind(u"resync"_s));
    _runtime.toAlarm(kind(u"status"_s));
    co_await _reload();
}

QCoro::Task<void> HomeScreen::_reload()
{
    QPointer<HomeScreen> self(this);
    Store store = _store;
    co_await store.reload();
    if (self)
        self->refresh();
}

// The record is a copy, since the row that sent it may show another alert, or be gone, by the time
// the write ends.
QCoro::Task<void> HomeScreen::_acknowledge(AlertRecord record)
{
    QPointer<HomeScreen> self(this);
    Store store = _store;
    AlarmRuntime *runtime = &_runtime;
    // Taken once, before the write, so that the store and the message to the service carry the
    // same time.
    const qint64 at = Clock::instance().nowMs();
    bool found = false;
    bool failed = false;
    try {
        found = co_await store.markAlertAcknowledged(record.id(), at);
    } catch (const std::exception &error) {
        logLine(u"could not acknowledge "_s + record.id() + u": "_s + errorText(error));
        failed = true;
    }
    // Sent before the check for the screen: an acknowledgement that was stored must reach the
    // service even when the screen has closed. An alert not found, or a failed write, sends
    // nothing.
    if (found)
        runtime->toAlarm(ServiceMessage{{u"t"_s, u"ack"_s}, {u"id"_s, record.id()}, {u"at"_s, at}});
    if (!self)
        co_return;
    self->refresh();
    if (failed)
        self->_showMessage(u"Could not acknowledge that alert."_s);
    else
        self->_showMessage(found ? u"Acknowledged."_s : u"That alert is no longer in history."_s);
}

QCoro::Task<void> HomeScreen::_clearAlerts()
{
    QPointer<HomeScreen> self(this);
    Store store = _store;
    bool failed = false;
    try {
        co_await store.clearAlerts();
    } catch (const std::exception &error) {
        logLine(u"could not clear the history: "_s + errorText(error));
        failed = true;
    }
    // The message is left until after the catch block, so success and failure share one check for
    // the screen and one refresh.
    if (!self)
        co_return;
    self->refresh();
    if (failed)
        self->_messageBar->showCouldNotSave();
}

// With a callback set, applying the mode is left to it; otherwise the theme is switched here, and
// a mode other than light or dark takes the system's brightness. _themeMode is set first so that a
// refresh caused by the switch already shows the new choice.
void HomeScreen::_chooseThemeMode(ThemeMode mode)
{
    _themeMode = mode;
    if (_onThemeMode) {
        _onThemeMode(mode);
    } else {
        const Brightness brightness = mode == ThemeMode::light  ? Brightness::light
                                      : mode == ThemeMode::dark ? Brightness::dark
                                                                : AppTheme::systemBrightness();
        AppTheme::instance().switchTo(brightness);
    }
    refresh();
}

// open() returns at once, so the answer arrives through finished. The dialog is removed with
// deleteLater() because it is still sending that signal, and after a refusal the focus goes back
// to the button that opened it.
void HomeScreen::_askUnpair()
{
    auto dialog = new UnpairDialog(this);
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        dialog->deleteLater();
        if (result == QDialog::Accepted)
            runDetached(_unpair(), u"could not unpair: "_s);
        else
            _accountCard->unpairButton()->setFocus(Qt::OtherFocusReason);
    });
    dialog->open();
}

void HomeScreen::_openAbout()
{
    if (aboutDialog())
        return;
    // The readiness card watches while the window shows, so its rows are those of this moment.
    QStringList readiness;
    for (const ReadinessRow &row : _readinessCard->monitor().rows())
        readiness << row.key() + u": "_s + row.accessibleName();
    if (readiness.isEmpty())
        readiness << u"Ready to ring"_s;
    auto dialog = new AboutDialog(_store, _status, readiness, this);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialog->deleteLater();
        _aboutButton->setFocus(Qt::OtherFocusReason);
    });
    dialog->open();
}

AboutDialog *HomeScreen::aboutDialog() const
{
    for (AboutDialog *dialog : findChildren<AboutDialog *>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

void HomeScreen::_ringTestAlarm(const QString &chimeSlug)
{
    // The service rings it as it rings an alert; the card follows from its "ring" message.
    _runtime.toAlarm(ServiceMessage{{u"t"_s, u"test"_s}, {u"chime"_s, chimeSlug}});
}

QCoro::Task<void> HomeScreen::_setStartAtLogin(bool on)
{
    QPointer<HomeScreen> self(this);
    QString failure;
    try {
        co_await StartAtLogin::instance().setEnabled(on);
    } catch (const std::exception &error) {
        failure = errorText(error);
        logLine(u"could not change start at login: "_s + failure);
    }
    if (!self || failure.isEmpty())
        co_return;
    // The switch goes back to what is set up.
    self->_desktopCard->setStartAtLogin(!on);
    self->_showMessage(failure);
}

// The callback is copied into the coroutine, so it stays alive while it runs even if the screen
// that held it is destroyed.
QCoro::Task<void> HomeScreen::_unpair()
{
    // The shell replaces this screen while it unpairs: nothing of it is touched afterwards.
    UnpairedCallback callback = _onUnpaired;
    if (callback)
        co_await callback();
}

void HomeScreen::_showMessage(const QString &text)
{
    _messageBar->show(text);
}

void HomeScreen::_layoutColumns(bool twoColumns)
{
    if (_laidOut && twoColumns == _twoColumns)
        return;
    _laidOut = true;
    _twoColumns = twoColumns;
    // The same card widgets move between the columns; none is made again.
    // The readiness card heads the settings; in one column it follows the status, above them.
    QList<QWidget *> left{_statusCard, _sendersSlot, _alertsCard};
    QList<QWidget *> right{_readinessCard, _overridesCard, _desktopCard,   _appearanceCard,
                           _checkInCard,   _chimesCard,    _testAlarmCard, _accountCard};
    if (!twoColumns) {
        right.removeFirst();
        left = QList<QWidget *>{_statusCard, _readinessCard, _sendersSlot, _alertsCard} + right;
        right.clear();
    }
    for (int i = 0; i < left.size(); ++i)
        _left->insertWidget(i, left[i]);
    for (int i = 0; i < right.size(); ++i)
        _right->insertWidget(i, right[i]);
    _rightColumn->setVisible(twoColumns);
    _tabOrderFor = -1;
    _orderTabs();
}

void HomeScreen::_orderTabs()
{
    // Rows are added as the history grows: order again whenever the set of widgets changed.
    const QList<QWidget *> all = findChildren<QWidget *>();
    if (all.size() == _tabOrderFor)
        return;
    _tabOrderFor = int(all.size());
    // Tab order follows the reading order: down the left column, then down the right one.
    QList<QWidget *> order;
    for (auto column : {_left, _right}) {
        for (int i = 0; i < column->count(); ++i) {
            if (QWidget *card = column->itemAt(i)->widget())
                order << card;
        }
    }
    setTabOrder(_refreshButton, _aboutButton);
    QWidget *previous = _aboutButton;
    for (QWidget *card : std::as_const(order)) {
        for (QWidget *w : focusableInLayoutOrder(card)) {
            setTabOrder(previous, w);
            previous = w;
        }
    }
}

void HomeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Coming back to the screen keeps the focus where the user left it; the screen takes it only
    // if no widget inside has it.
    if (!focusWidget())
        setFocus(Qt::OtherFocusReason);
    // What the alarm service wrote meanwhile shows at once, then at every tick while shown: a
    // hidden screen takes no wake-ups.
    if (!_timer) {
        // The check above keeps a second show event from starting another timer. The reload after
        // this one fills the time until the first tick.
        _timer = Clock::instance().periodic(
            kRefreshMs, [this] { runDetached(_reload(), u"could not reload the store: "_s); });
        runDetached(_reload(), u"could not reload the store: "_s);
    }
}

// Dropping the timer ends the reloads and lets the next showEvent() start afresh. A reload already
// under way still finishes.
void HomeScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _timer.reset();
}

// The page never scrolls sideways, so anything wider than the view would be cut off. The minimum
// width therefore covers the page's own minimum, the vertical scroll bar and the frame on both
// sides; the height may be smaller, as the page scrolls.
QSize HomeScreen::minimumSizeHint() const
{
    const QSize own = QWidget::minimumSizeHint();
    const int cards = _scroll->widget()->minimumSizeHint().width() +
                      _scroll->verticalScrollBar()->sizeHint().width() + 2 * _scroll->frameWidth();
    return {std::max(own.width(), cards), own.height()};
}

void HomeScreen::childEvent(QChildEvent *event)
{
    // Messages float over the bottom of the screen (this screen's own, the shell's notice). A
    // child is whole once it is polished, which happens before it first shows.
    if (event->type() == QEvent::ChildPolished) {
        if (auto bar = qobject_cast<MessageBar *>(event->child())) {
            bar->installEventFilter(this);
            connect(bar, &MessageBar::shown, this, &HomeScreen::_roomForMessages,
                    Qt::UniqueConnection);
        }
    }
    QWidget::childEvent(event);
}

bool HomeScreen::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        if (qobject_cast<MessageBar *>(watched))
            _roomForMessages();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

int HomeScreen::_topOfStayingMessages() const
{
    int top = height();
    const QList<MessageBar *> bars = findChildren<MessageBar *>(Qt::FindDirectChildrenOnly);
    for (const MessageBar *bar : bars) {
        if (bar->isVisibleTo(this) && bar->staysUntilAnswered())
            top = std::min(top, bar->y());
    }
    return top;
}

void HomeScreen::_keepClearOfMessages(QWidget *focused)
{
    // The keyboard reaching a control under a message that stays (by Tab, or given back after an
    // alarm card): the list moves it up above the message, which the room below allows.
    if (!focused || !_page->isAncestorOf(focused))
        return;
    const int top = _topOfStayingMessages();
    const int bottom = focused->mapTo(this, QPoint(0, focused->height())).y();
    const int overlap = bottom + 12 - top;
    if (top < height() && overlap > 0)
        _scroll->verticalScrollBar()->setValue(_scroll->verticalScrollBar()->value() + overlap);
}

void HomeScreen::_roomForMessages()
{
    // A message that stays until answered would otherwise lie over the end of the list for good
    // (the account card's "Unpair this device" under the no-tray notice): the list can scroll
    // that far past it. A brief one goes by itself and moves nothing.
    static_cast<CentredPage *>(_page)->setRoomBelow(height() - _topOfStayingMessages());
}

void HomeScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layoutColumns(width() >= kTwoColumnWidth);
}

// The palette can change during construction too; refresh() then returns at once.
void HomeScreen::changeEvent(QEvent *event)
{
    // A new look (the app's, or one given to this tree) repaints what was coloured by hand.
    if (event->type() == QEvent::PaletteChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace tallowin
