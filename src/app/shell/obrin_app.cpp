#include "shell/obrin_app.h"

#include "core/async.h"
#include "core/log.h"
#include "desktop/desktop_tray.h"
#include "platform/audio_player.h"
#include "platform/desktop_appearance.h"
#include "shell/obrin_shell.h"
#include "ui/theme.h"

#include <QLabel>
#include <QLocale>
#include <QStackedLayout>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

const QString kWaitingForKeyring = u"Waiting for the system keyring\u2026"_s;

Brightness brightnessFor(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::system:
        break;
    }
    return AppTheme::systemBrightness();
}

} // namespace

ObrinApp::ObrinApp(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(u"Tallowin"_s);
    // The app's texts are English; dates and numbers follow suit.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    // Shown only while the store opens (a keyring may take a moment to unlock) or when it fails.
    _waitingText = u"Starting\u2026"_s;
    // The device stays paired while the keyring that holds its token takes its time: say so.
    connect(&Store::notifier(), &StoreNotifier::waitingForKeyringChanged, this,
            [this](bool waiting) {
                if (!_shell)
                    _showWaiting(waiting ? kWaitingForKeyring : u"Starting\u2026"_s);
            });
    _setThemeMode(ThemeMode::system, false);
    // "Match device" follows the desktop while the program runs, not only at start. The first
    // answer usually comes before the window shows: then there is nothing to blend from.
    connect(&DesktopAppearance::instance(), &DesktopAppearance::colourSchemeChanged, this, [this] {
        if (_themeMode == ThemeMode::system &&
            AppTheme::systemBrightness() != AppTheme::instance().brightness())
            _setThemeMode(ThemeMode::system, isVisible());
    });
}

ObrinApp::~ObrinApp() = default;

void ObrinApp::run(Store store)
{
    if (_shell)
        return;
    // Follows the system until the user picks a look; the choice is not stored.
    _setThemeMode(store.settings().themeMode(), false);
    _shell = new ObrinShell(
        store, _themeMode, [this](ThemeMode mode) { _setThemeMode(mode, true); }, this);
    _stack->addWidget(_shell);
    _stack->setCurrentWidget(_shell);
    _shell->start();
}

QCoro::Task<void> ObrinApp::shutdown()
{
    if (_shell)
        co_await _shell->shutdown();
}

void ObrinApp::_setThemeMode(ThemeMode mode, bool animate)
{
    _themeMode = mode;
    if (animate)
        AppTheme::instance().switchTo(brightnessFor(mode));
    else
        AppTheme::instance().apply(brightnessFor(mode));
    if (_shell)
        _shell->setThemeMode(mode);
}

void ObrinApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_shell)
        _showWaiting(_waitingText);
}

void ObrinApp::_showWaiting(const QString &text)
{
    _waitingText = text;
    // A program started hidden usually has its shell running before the window first shows.
    if (!_waiting && !isVisible())
        return;
    if (!_waiting) {
        _waiting = new QLabel(this);
        _waiting->setTextFormat(Qt::PlainText); // error texts from outside among them
        _waiting->setAlignment(Qt::AlignCenter);
        _waiting->setWordWrap(true);
        _waiting->setProperty("role", u"muted"_s);
        _waiting->setContentsMargins(24, 24, 24, 24);
        _stack->addWidget(_waiting);
    }
    _waiting->setText(text);
    _stack->setCurrentWidget(_waiting);
}

ObrinApp *createApp()
{
    return new ObrinApp;
}

bool startTray(QObject *receiver, std::function<void()> onLateTray)
{
    DesktopTray &tray = DesktopTray::instance();
    tray.onLateStart(receiver, std::move(onLateTray));
    runDetached(tray.start(), u"tray start failed: "_s);
    return tray.hasTray();
}

QCoro::Task<void> appMain(QPointer<ObrinApp> app)
{
    // The icon comes before the store: a program started hidden whose store waits for a keyring
    // (locked, or not started yet) or cannot open would otherwise show nothing at all.
    DesktopTray &tray = DesktopTray::instance();
    runDetached(tray.start(), u"tray start failed: "_s);
    const QMetaObject::Connection waiting = QObject::connect(
        &Store::notifier(), &StoreNotifier::waitingForKeyringChanged, &Store::notifier(),
        [](bool on) { DesktopTray::instance().setNotice(on ? kWaitingForKeyring : QString()); });
    try {
        Store store = co_await Store::open();
        QObject::disconnect(waiting);
        tray.setNotice(QString());
        if (app)
            app->run(store);
        // Now that the program runs, the sound output gets ready on a worker thread: the first
        // ring then rings as fast as any other.
        prepareSoundOutput();
    } catch (const std::exception &error) {
        QObject::disconnect(waiting);
        logLine(u"store unavailable: "_s + errorText(error));
        const QString text = u"Tallowin could not open its settings: "_s + errorText(error);
        tray.setNotice(text);
        if (app)
            app->_showWaiting(text);
    }
}

} // namespace tallowin
