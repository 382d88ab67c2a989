#include "hub.h"
#include "hub_process.h"
#include "test_certificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

// A self-hosted service behind a private certificate authority, named the way OpenSSL's tools
// expect it (SSL_CERT_FILE, SSL_CERT_DIR). Driven through tallowin-pair, which trusts exactly what
// the program does.
class TestTlsTrust : public QObject {
    Q_OBJECT

    std::optional<test::TestCertificates> _authority;
    std::optional<test::TestCertificates> _stranger;
    QTemporaryDir _folder; // holds a copy of the authority's certificate

private Q_SLOTS:
    void initTestCase()
    {
        _authority = test::TestCertificates::create();
        _stranger = test::TestCertificates::create();
        QVERIFY2(_authority && _stranger, "openssl could not make test certificates");
        QVERIFY(QFile::copy(_authority->caFile, _folder.filePath(u"private-ca.pem"_s)));
        QVERIFY(QFile::exists(test::builtProgram(u"tools/pair/tallowin-pair"_s)));
    }

    void pairingTrustsAuthoritiesNamedInTheEnvironment_data()
    {
        QTest::addColumn<QString>("certFile"); // "authority", "stranger" or none
        QTest::addColumn<bool>("certDir");
        QTest::addColumn<bool>("paired");
        QTest::newRow("system trust only") << QString() << false << false;
        QTest::newRow("SSL_CERT_FILE") << u"authority"_s << false << true;
        QTest::newRow("SSL_CERT_DIR") << QString() << true << true;
        // Verification stays on: another authority's certificate vouches for nothing here.
        QTest::newRow("another authority") << u"stranger"_s << false << false;
    }

    void pairingTrustsAuthoritiesNamedInTheEnvironment()
    {
        QFETCH(QString, certFile);
        QFETCH(bool, certDir);
        QFETCH(bool, paired);
        Hub hub;
        QVERIFY(hub.listenTls(_authority->server, _authority->key));
        QTemporaryDir config;
        QProcessEnvironment env = test::programEnvironment(config.path());
        env.remove(u"SSL_CERT_FILE"_s);
        env.remove(u"SSL_CERT_DIR"_s);
        if (!certFile.isEmpty())
            env.insert(u"SSL_CERT_FILE"_s,
                       certFile == u"authority"_s ? _authority->caFile : _stranger->caFile);
        if (certDir) // a list, as OpenSSL reads it: the system's folder and a missing one are
                     // skipped
            env.insert(u"SSL_CERT_DIR"_s, u"/etc/ssl/certs:/nonexistent/certs:"_s + _folder.path());

        QProcess pair;
        pair.setProcessEnvironment(env);
        pair.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy finished(&pair, &QProcess::finished);
        pair.start(test::builtProgram(u"tools/pair/tallowin-pair"_s),
                   {u"--server"_s, hub.tlsBaseUrl(), u"--code"_s, hub.createPairingCode(),
                    u"--name"_s, u"Desk"_s});
        // The hub answers from this process's event loop: wait without blocking it.
        QVERIFY(finished.wait(60'000));
        const QString output = QString::fromUtf8(pair.readAll());
        if (paired) {
            QVERIFY2(pair.exitCode() == 0 && output.contains(u"paired \"Desk\""_s),
                     qPrintable(output));
            QCOMPARE(hub.requests().size(), 1);
        } else {
            QVERIFY2(pair.exitCode() != 0, qPrintable(output));
            QVERIFY(hub.requests().isEmpty()); // refused during the TLS handshake
        }
    }

    // tallowin-pair takes the address as the pair screen does: without a scheme it is https, and
    // http reaches only this computer; anything else is refused before a request is made.
    void pairingToolChecksTheAddress_data()
    {
        QTest::addColumn<QString>("server"); // %1: the hub's https port
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::addColumn<QString>("output");
        QTest::newRow("no scheme")
            << u"localhost:%1"_s << u"https://localhost:%1"_s << u"paired \"Desk\""_s;
        // Stays on this machine all the same, should a request ever get through.
        QTest::newRow("http, not loopback")
            << u"http://0.0.0.0:%1"_s << QString()
            << u"tallowin-pair: Use an https:// address. Over http:// the pairing code and this "
               u"device's key would cross the network unencrypted."_s;
        QTest::newRow("another scheme")
            << u"wss://localhost:%1"_s << QString() << u"tallowin-pair: Use an https:// address."_s;
    }
    void pairingToolChecksTheAddress()
    {
        QFETCH(QString, server);
        QFETCH(QString, stored);
        QFETCH(QString, output);
        Hub hub;
        QVERIFY(hub.listenTls(_authority->server, _authority->key));
        QTemporaryDir config;
        QProcessEnvironment env = test::programEnvironment(config.path());
        env.insert(u"SSL_CERT_FILE"_s, _authority->caFile);
        QProcess pair;
        pair.setProcessEnvironment(env);
        pair.setProcessChannelMode(QProcess::MergedChannels);
        QSignalSpy finished(&pair, &QProcess::finished);
        const QString address = server.contains(u"%1"_s) ? server.arg(hub.tlsPort()) : server;
        pair.start(
            test::builtProgram(u"tools/pair/tallowin-pair"_s),
            {u"--server"_s, address, u"--code"_s, hub.createPairingCode(), u"--name"_s, u"Desk"_s});
        QVERIFY(finished.wait(60'000));
        const QString said = QString::fromUtf8(pair.readAll());
        QVERIFY2(said.contains(output), qPrintable(said));
        QFile file(config.filePath(u"tallowin/tallowin.json"_s));
        const QByteArray kept = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (stored.isEmpty()) {
            QCOMPARE(pair.exitCode(), 2);
            QVERIFY(hub.requests().isEmpty());
            QVERIFY2(!kept.contains("base_url"), kept.constData());
        } else {
            QCOMPARE(pair.exitCode(), 0);
            QCOMPARE(hub.requests().size(), 1);
            QVERIFY2(kept.contains(stored.arg(hub.tlsPort()).toUtf8()), kept.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestTlsTrust)
#include "tst_tls_trust.moc"
