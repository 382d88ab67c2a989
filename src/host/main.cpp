// tallowin: the host program. Until the screens exist it runs the alarm service without a window:
// it opens the store and, when this computer is paired, keeps the in-process alarm runtime going
// until SIGTERM or SIGINT.
#include "host_service.h"
#include "signal_pipe.h"

#include <QApplication>
#include <QCommandLineParser>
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
    // There is no window yet, so "--hidden" changes nothing; it is accepted so that autostart
    // entries written for the windowed program keep working.

    HostService service;
    SignalPipe stopSignals;
    if (!stopSignals.install({SIGTERM, SIGINT}))
        return EXIT_FAILURE;
    QObject::connect(&stopSignals, &SignalPipe::received, &service, &HostService::requestQuit);
    QTimer::singleShot(0, &service, &HostService::begin);
    return app.exec();
}
