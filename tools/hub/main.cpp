// tallowin-hub: runs the local stand-in for the hosted service until interrupted.
#include "hub.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslKey>
#include <QTextStream>

#include <optional>
#include <utility>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// One stream shared by main and the event printer. Callers end their lines with Qt::endl, which
// flushes, so a script reading through a pipe sees each line at once.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Errors go to stderr, which leaves stdout to the lines scripts read. The return value is the exit
// status, so main can write "return fail(...)".
int fail(const QString &text)
{
    QTextStream(stderr) << "tallowin-hub: " << text << Qt::endl;
    return 2;
}

// The range is tested before narrowing, since 65536 cast to quint16 would become 0 and quietly
// mean "pick a port". "-1", "80x" and an empty text fail in toUInt; 0 is accepted.
std::optional<quint16> portNumber(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    return ok && value <= 65535 ? std::optional<quint16>(quint16(value)) : std::nullopt;
}

// The certificate (the first of its chain) and its private key, PEM; none, with the reason, when
// either cannot be read or the key is not of the certificate's kind.
std::optional<std::pair<QSslCertificate, QSslKey>> readTls(const QString &certPath,
                                                           const QString &keyPath, QString &problem)
{
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        problem = u"cannot read the certificate or key"_s;
        return std::nullopt;
    }
    // fromData reads PEM by default and keeps the order of the file, so the server's own
    // certificate has to come first in a chain.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll());
    const QByteArray keyPem = keyFile.readAll();
    // QSslKey has to be told the algorithm and is null when the data does not fit it, so EC is
    // tried first and RSA second. A key of another kind stays null and is turned down below.
    QSslKey key(keyPem, QSsl::Ec);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Rsa);
    // The empty test must come first, because first() may not be called on an empty list.
    if (chain.isEmpty() || chain.first().isNull() || key.isNull() ||
        key.type() != QSsl::PrivateKey) {
        problem = u"the certificate or key is not PEM"_s;
        return std::nullopt;
    }
    // Compares the algorithm alone: an EC key beside an RSA certificate is turned down here,
    // before a listener is opened with the pair.
    if (chain.first().publicKey().algorithm() != key.algorithm()) {
        problem = u"the key is not the certificate's kind of key"_s;
        return std::nullopt;
    }
    return std::pair{chain.first(), key};
}

} // namespace

// Parses the options, opens the listeners, prints their addresses, applies limits and demo data,
// then enters the event loop. Requests are served from that loop, so the settings made after
// "listening" is printed are in place before the first answer. A refused option or a port that
// cannot be opened ends the program with status 2.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"tallowin-hub"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Local stand-in for the Tallowin service: device API (/v1/device/pair, /v1/device/sync),\n"
        "hub WebSocket (/v1/device/ws), trigger URLs (/t/<token>), and a control API\n"
        "(/control/..., console page at /) that answers loopback clients only, addressed as\n"
        "127.0.0.1, localhost or [::1]; control calls carry the header X-Tallowin-Control.\n"
        "\n"
        "Example:\n"
        "  tallowin-hub --port 8787 --pairing-code 123456 --demo\n"
        "  curl -s -X POST http://127.0.0.1:8787/v1/device/pair \\\n"
        "       -H 'content-type: application/json' \\\n"
        "       -d '{\"code\":\"123456\",\"name\":\"My desktop\",\"platform\":\"linux\"}'\n"
        "\n"
        "On start it prints one line per listener (\"listening <url>\"), then each event of its\n"
        "log as one JSON line when --verbose is given (tokens masked)."_s);
    parser.addHelpOption();
    const QCommandLineOption port(u"port"_s, u"Plain HTTP port (default 8787, 0 picks one)."_s,
                                  u"n"_s, u"8787"_s);
    const QCommandLineOption address(u"address"_s, u"Address to bind (default 127.0.0.1)."_s,
                                     u"ip"_s, u"127.0.0.1"_s);
    const QCommandLineOption tlsPort(u"tls-port"_s,
                                     u"HTTPS port, used with --tls-cert and --tls-key (default "
                                     "8788, 0 picks one)."_s,
                                     u"n"_s, u"8788"_s);
    const QCommandLineOption tlsCert(u"tls-cert"_s, u"PEM certificate (chain) for HTTPS."_s,
                                     u"file"_s);
    const QCommandLineOption tlsKey(u"tls-key"_s, u"PEM private key for HTTPS."_s, u"file"_s);
    const QCommandLineOption code(
        u"pairing-code"_s, u"Create this one-time pairing code for the demo account."_s, u"code"_s);
    const QCommandLineOption demo(u"demo"_s, u"Seed the demo account with a chime, a paired "
                                             "device and a trigger, and print them."_s);
    const QCommandLineOption demoToken(u"demo-token"_s,
                                       u"Device token of the seeded demo device."_s, u"token"_s,
                                       u"demo-device-token"_s);
    const QCommandLineOption cooldown(
        u"cooldown-ms"_s, u"Trigger cooldown in milliseconds (default 0: off)."_s, u"ms"_s, u"0"_s);
    const QCommandLineOption rate(u"rate-limit"_s,
                                  u"Rings per trigger and rate window (default 0: no limit)."_s,
                                  u"n"_s, u"0"_s);
    const QCommandLineOption rateWindow(u"rate-window-ms"_s,
                                        u"Rate window in milliseconds (default 60000)."_s, u"ms"_s,
                                        u"60000"_s);
    const QCommandLineOption verbose(u"verbose"_s, u"Print every log event as a JSON line."_s);
    parser.addOptions({port, address, tlsPort, tlsCert, tlsKey, code, demo, demoToken, cooldown,
                       rate, rateWindow, verbose});
    // Ends the program itself for --help, an unknown option or a missing value, so the code below
    // runs with well-formed options.
    parser.process(app);

    // Every option is checked before the first listener opens: a hub that prints "listening" is
    // one that serves what it was asked to.
    const QHostAddress bindTo(parser.value(address));
    if (bindTo.isNull())
        return fail(u"not an IP address: "_s + parser.value(address));
    const std::optional<quint16> plainPort = portNumber(parser.value(port));
    const std::optional<quint16> securePort = portNumber(parser.value(tlsPort));
    if (!plainPort)
        return fail(u"not a port number: "_s + parser.value(port));
    // Checked even when no certificate is given; the default 8788 passes, so this matters just to
    // those who set the option.
    if (!securePort)
        return fail(u"not a port number: "_s + parser.value(tlsPort));
    // The two differ exactly when one is given without the other. Past this line, testing for the
    // certificate alone is enough.
    if (parser.isSet(tlsCert) != parser.isSet(tlsKey))
        return fail(u"--tls-cert and --tls-key go together"_s);
    std::optional<std::pair<QSslCertificate, QSslKey>> tls;
    if (parser.isSet(tlsCert)) {
        QString problem;
        tls = readTls(parser.value(tlsCert), parser.value(tlsKey), problem);
        if (!tls)
            return fail(problem);
    }

    Hub hub;
    if (!hub.listen(*plainPort, bindTo))
        return fail(u"cannot listen on port "_s + parser.value(port));
    // The plain listener is already open at this point; if this one fails, returning destroys the
    // hub and the program ends without printing "listening".
    if (tls && !hub.listenTls(tls->first, tls->second, *securePort, bindTo))
        return fail(u"cannot listen on TLS port "_s + parser.value(tlsPort));
    // The address comes from the hub and not from the options, because with --port 0 the actual
    // port is known only after listening.
    out() << "listening " << hub.baseUrl() << Qt::endl;
    if (tls)
        out() << "listening " << hub.tlsBaseUrl() << Qt::endl;

    hub.setCooldownMs(parser.value(cooldown).toLongLong());
    // The two options form one rule: --rate-limit 5 with the default window allows each trigger 5
    // rings in 60000 ms, and the trigger route answers further ones with 429.
    hub.setRateLimit(parser.value(rate).toInt(), parser.value(rateWindow).toLongLong());
    // Made for the same owner as the demo trigger, so a computer paired with this code is among
    // the devices that trigger rings.
    if (parser.isSet(code))
        out() << "pairing code " << hub.createPairingCode(Hub::defaultOwner, parser.value(code))
              << Qt::endl;
    if (parser.isSet(demo)) {
        // The slug is what ties the chime to the trigger created below; the two "doorbell" strings
        // must stay equal.
        hub.defineChime(QJsonObject{
            {u"slug"_s, u"doorbell"_s},
            {u"name"_s, u"Doorbell"_s},
            {u"version"_s, 1},
            {u"spec"_s, QJsonObject{{u"audio"_s, QJsonObject{{u"source"_s, u"builtin:chime"_s},
                                                             {u"loop"_s, 2}}},
                                    {u"visual"_s, QJsonObject{{u"mode"_s, u"flash"_s}}}}}});
        // The token is the one from --demo-token or its fixed default, so a script can know it
        // without reading the output.
        const Hub::Device device =
            hub.addDevice(u"Demo desktop"_s, Hub::defaultOwner, parser.value(demoToken));
        out() << "demo device " << device.id << " token " << device.token << Qt::endl;
        const QString trigger = hub.createTrigger(Hub::defaultOwner, u"Demo trigger"_s,
                                                  u"doorbell"_s, u"demo-trigger"_s);
        out() << "demo trigger " << hub.triggerUrl(trigger) << Qt::endl;
    }
    // Connected after the seeding, so events logged during setup are not printed. Compact JSON
    // holds no line breaks, which keeps each event on one line.
    if (parser.isSet(verbose)) {
        QObject::connect(&hub, &Hub::eventLogged, &hub, [](const QJsonObject &entry) {
            out() << QJsonDocument(entry).toJson(QJsonDocument::Compact) << Qt::endl;
        });
    }
    // The hub is declared after the application object, so on return it is destroyed first, while
    // the application still exists.
    return app.exec();
}
