// tallowin: the host program. It opens the single window, answers the window channel and runs the
// alarm service until the user quits or SIGTERM/SIGINT arrives.
#include "host_service.h"
#include "main_window.h"
#include "signal_pipe.h"
#include "single_instance.h"

#include "platform/log.h"
#include "platform/tls_trust.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSystemTrayIcon>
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

} // namespace

int main(int argc, char **argv)
{
    chooseOffscreenWhenHeadless();
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"tallowin"_s);
    QApplication::setOrganizationName(u"tallowin"_s);
    // The program runs without a window; closing one later must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Tallowin alarm receiver."_s);
    parser.addHelpOption();
    const QCommandLineOption hidden(u"hidden"_s, u"Start with no window shown."_s);
    parser.addOption(hidden);
    parser.process(app);

    SingleInstance instance;
    if (!instance.claim())
        return EXIT_SUCCESS;
    // A self-hosted service may sit behind a private authority named the way OpenSSL's tools
    // expect it.
    trustCertificatesFromEnvironment();

    MainWindow window;
    window.installChannel();
    QObject::connect(&instance, &SingleInstance::presentRequested, &window,
                     [&window] { window.presentWindow(); });
    if (!parser.isSet(hidden)) {
        window.show();
    } else if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Hidden with no tray icon to bring it back would be a program nobody can reach.
        logLine(u"no system tray in this session; showing the window despite --hidden"_s);
        window.show();
    }

    HostService service;
    SignalPipe stopSignals;
    if (!stopSignals.install({SIGTERM, SIGINT}))
        return EXIT_FAILURE;
    QObject::connect(&stopSignals, &SignalPipe::received, &service, &HostService::requestQuit);
    QTimer::singleShot(0, &service, &HostService::begin);
    return app.exec();
}
