// tallowin-pair: exchanges a one-time pairing code for a device token and stores the pairing the
// way the pair screen will. For development and tests while there is no pair screen.
//   tallowin-pair --server URL [--name NAME] < code      (or typed at its prompt)
//   tallowin-pair --server URL --code CODE [--name NAME]  (for scripts; other users can read it)
#include "core/async.h"
#include "core/failure.h"
#include "link/api_client.h"
#include "link/server_address.h"
#include "link/tls_trust.h"
#include "store/store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>
#include <QSysInfo>
#include <QTextStream>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

QCoro::Task<int> tryPairing(QString server, QString code, QString name)
{
    QTextStream err(stderr);
    try {
        Store store = co_await Store::open();
        // Stored first, as the pair screen does: a failed attempt keeps the address.
        co_await store.setBaseUrl(server);
        ApiClient client(store.baseUrl(), std::nullopt);
        QJsonObject reply;
        try {
            reply = co_await client.pair(code, name);
        } catch (...) {
            client.close();
            throw;
        }
        client.close();
        const QJsonValue token = reply.value(u"device_token"_s);
        const QJsonValue deviceId = reply.value(u"device_id"_s);
        if (!token.isString() || !deviceId.isString())
            throw Failure(u"the server's answer has no device_token and device_id"_s);
        co_await store.savePairing(deviceId.toString(), name, token.toString());
        // The token stays where the store keeps it; it is never printed.
        QTextStream(stdout) << "paired \"" << name << "\" as device " << deviceId.toString()
                            << " with " << store.baseUrl() << "\n"
                            << "settings: " << store.location() << Qt::endl;
        co_return EXIT_SUCCESS;
    } catch (const std::exception &e) {
        err << "tallowin-pair: " << errorText(e) << Qt::endl;
        co_return EXIT_FAILURE;
    }
}

// The code from standard input: typed at a prompt on a terminal, else the first line piped in.
// Never from the command line by default: every local user can read a process's arguments, and
// whoever redeems the code first owns the device.
QString readCode()
{
    if (::isatty(STDIN_FILENO))
        QTextStream(stderr) << "Pairing code: " << Qt::flush;
    return QTextStream(stdin).readLine();
}

QCoro::Task<void> pairAndExit(QString server, QString code, QString name)
{
    const int status = co_await tryPairing(std::move(server), std::move(code), std::move(name));
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"tallowin-pair"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Pairs this computer with a Tallowin server using a one-time pairing code from the\n"
        "server's web console, and stores the pairing where the tallowin program finds it\n"
        "($XDG_CONFIG_HOME/tallowin)."_s);
    parser.addHelpOption();
    const QCommandLineOption server(
        u"server"_s, u"The server's address, for example http://127.0.0.1:8787."_s, u"url"_s);
    const QCommandLineOption code(
        u"code"_s,
        u"The one-time pairing code, for scripts. It is visible to other users of this computer "
        "while the tool runs, and whoever uses it first owns the pairing: without this option "
        "the code is read from standard input (with a prompt on a terminal)."_s,
        u"code"_s);
    const QCommandLineOption name(u"name"_s, u"A name for this device (default: the host name)."_s,
                                  u"name"_s);
    parser.addOptions({server, code, name});
    parser.process(app);

    const QString serverValue = parser.value(server).trimmed();
    if (serverValue.isEmpty()) {
        QTextStream(stderr) << "tallowin-pair: --server is required\n\n" << parser.helpText();
        return 2;
    }
    const QString codeValue =
        (parser.isSet(code) ? parser.value(code) : readCode()).trimmed().toUpper();
    if (codeValue.isEmpty()) {
        QTextStream(stderr) << "tallowin-pair: no pairing code given\n";
        return 2;
    }
    const ServerAddress address = ServerAddress::check(serverValue);
    if (!address.isAcceptable()) {
        QTextStream(stderr) << "tallowin-pair: " << address.problem() << "\n";
        return 2;
    }
    const QString nameValue =
        parser.isSet(name) ? parser.value(name).trimmed() : QSysInfo::machineHostName();

    trustCertificatesFromEnvironment();
    QTimer::singleShot(0, &app, [server = address.url(), codeValue, nameValue] {
        runDetached(pairAndExit(server, codeValue, nameValue), u"tallowin-pair: "_s);
    });
    return app.exec();
}
