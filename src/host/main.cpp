// tallowin: the host program. It opens the single window around the app, answers the window
// channel, lets only one instance run per session and configuration, and ends cleanly on the
// tray's quit or on SIGTERM/SIGINT.
#include "main_window.h"
#include "signal_pipe.h"
#include "single_instance.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/log.h"
#include "link/tls_trust.h"
#include "platform/png.h"
#include "shell/obrin_app.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdlib>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// Without a display server (a service manager's session, CI) the default platform plug-in would
// abort the program; the alarm service needs no window, so fall back to the offscreen one.
void chooseOffscreenWhenHeadless()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// A service manager's stop: the alarm service closes its link and stops ringing, then we leave
// with status 0.
QCoro::Task<void> stopAndExit(QPointer<ObrinApp> app)
{
    logLine(u"stopping"_s);
    try {
        if (app)
            co_await app->shutdown();
    } catch (const std::exception &error) {
        logLine(u"alarm service stop failed: "_s + errorText(error));
    }
    QCoreApplication::exit(0);
}

// What the launcher gave this start to let its window take the focus. Read before the application
// exists: the X11 platform takes DESKTOP_STARTUP_ID out of the environment as it starts.
QByteArray launchActivationToken()
{
    const QByteArray wayland = qgetenv("XDG_ACTIVATION_TOKEN");
    return wayland.isEmpty() ? qgetenv("DESKTOP_STARTUP_ID") : wayland;
}

} // namespace

int main(int argc, char **argv)
{
    chooseOffscreenWhenHeadless();
    const QByteArray activationToken = launchActivationToken();
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"tallowin"_s);
    QApplication::setApplicationDisplayName(u"Tallowin"_s);
    QApplication::setOrganizationName(u"tallowin"_s);
    QApplication::setDesktopFileName(u"tallowin"_s);
    QApplication::setWindowIcon(QIcon(pngPixmap(u":/tray/mark-64.png"_s)));
    // The program lives in the tray; closing the window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Tallowin alarm receiver."_s);
    parser.addHelpOption();
    const QCommandLineOption hidden(u"hidden"_s, u"Start with only the tray icon shown."_s);
    parser.addOption(hidden);
    parser.process(application);

    SingleInstance instance;
    switch (instance.claim(activationToken)) {
    case SingleInstance::Claim::First:
        break;
    case SingleInstance::Claim::Running:
        return EXIT_SUCCESS;
    case SingleInstance::Claim::Refused:
        // Someone else holds what should be ours: say so where the user looks, never just vanish.
        QTextStream(stderr) << "tallowin: cannot start: " << instance.problem() << Qt::endl;
        if (QGuiApplication::platformName() != u"offscreen"_s)
            QMessageBox::critical(nullptr, u"Tallowin"_s,
                                  u"Tallowin cannot start: "_s + instance.problem());
        return EXIT_FAILURE;
    }
    // A self-hosted service may sit behind a private authority named the way OpenSSL's tools
    // expect it.
    trustCertificatesFromEnvironment();

    QPointer<ObrinApp> app = createApp();
    MainWindow window(app);
    window.installChannel();
    QObject::connect(&instance, &SingleInstance::presentRequested, &window,
                     [&window](const QString &token) { window.presentWindow(token); });
    // The icon goes in first, before the store opens; a tray that appears later gets it then.
    const bool hasTray = startTray(&window, [&window] { window.trayAppeared(); });
    if (!parser.isSet(hidden)) {
        window.show();
    } else if (!hasTray) {
        // Hidden with no tray icon to bring it back would be a program nobody can reach.
        logLine(u"no system tray in this session; showing the window despite --hidden"_s);
        window.showForMissingTray();
    }

    SignalPipe stopSignals;
    if (!stopSignals.install({SIGTERM, SIGINT}))
        return EXIT_FAILURE;
    bool stopping = false;
    QObject::connect(&stopSignals, &SignalPipe::received, &window, [app, &stopping] {
        if (stopping)
            return;
        stopping = true;
        runDetached(stopAndExit(app), u"stopping failed: "_s);
    });
    QTimer::singleShot(0, &window, [app] { runDetached(appMain(app), u"app start failed: "_s); });
    return application.exec();
}
