/*
 * Runs ServerAddress::check over a table of typed texts, without a GUI. A row gives the text and
 * what must come of it: the URL to use or the message to show, with the other left as a null
 * string. The test function runs once per row and compares three answers of the result, so an
 * accepted address must carry no message and a refused one no URL. The rows turn on the scheme
 * first, then on whether a plain http host is this computer.
 */
#include "link/server_address.h"

#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {
const QString kUseHttps = u"Use an https:// address."_s;
// Starts with the same sentence as kUseHttps, so the two outcomes differ only in what follows; the
// test compares the whole text.
const QString kPlainHttp = u"Use an https:// address. Over http:// the pairing code and this "
                           u"device's key would cross the network unencrypted."_s;
const QString kNotAnAddress = u"That does not look like a server address."_s;
} // namespace

// What the pair screen and tallowin-pair accept as the server's address, and what they then use.
class TestServerAddress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressesAndOutcomes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("url");     // used, when accepted
        QTest::addColumn<QString>("problem"); // shown, when refused

        // No scheme: https.
        QTest::newRow("host") << u"alerts.example.com"_s << u"https://alerts.example.com"_s
                              << QString();
        // Blanks around the text are dropped, while the port and the path stay.
        QTest::newRow("host and port") << u"  alerts.example.com:8443/base "_s
                                       << u"https://alerts.example.com:8443/base"_s << QString();
        // By URL syntax "localhost:" could be read as a scheme with 8787 as its path; it has to be
        // taken as host and port.
        QTest::newRow("localhost and port")
            << u"localhost:8787"_s << u"https://localhost:8787"_s << QString();
        QTest::newRow("IPv4 and port")
            << u"127.0.0.1:8787"_s << u"https://127.0.0.1:8787"_s << QString();
        QTest::newRow("IPv6 and port") << u"[::1]:8787"_s << u"https://[::1]:8787"_s << QString();

        // https anywhere, the scheme in any case.
        QTest::newRow("https") << u"https://alerts.example.com/"_s
                               << u"https://alerts.example.com/"_s << QString();
        // The scheme comes out in lower case, the host as it was typed.
        QTest::newRow("HTTPS") << u"HTTPS://Alerts.example.com"_s << u"https://Alerts.example.com"_s
                               << QString();

        // http to this computer only.
        QTest::newRow("http localhost")
            << u"http://localhost:8787"_s << u"http://localhost:8787"_s << QString();
        QTest::newRow("HTTP LOCALHOST")
            << u"HTTP://LOCALHOST:8787"_s << u"http://LOCALHOST:8787"_s << QString();
        QTest::newRow("http 127.0.0.1")
            << u"http://127.0.0.1:8787"_s << u"http://127.0.0.1:8787"_s << QString();
        QTest::newRow("http 127.255.0.9")
            << u"http://127.255.0.9"_s << u"http://127.255.0.9"_s << QString();
        QTest::newRow("http ::1") << u"http://[::1]:8787"_s << u"http://[::1]:8787"_s << QString();
        QTest::newRow("http elsewhere")
            << u"http://alerts.example.com"_s << QString() << kPlainHttp;
        QTest::newRow("http 10.0.0.1") << u"http://10.0.0.1:8787"_s << QString() << kPlainHttp;
        QTest::newRow("http 128.0.0.1") << u"http://128.0.0.1"_s << QString() << kPlainHttp;
        QTest::newRow("http 0.0.0.0") << u"http://0.0.0.0:8787"_s << QString() << kPlainHttp;
        QTest::newRow("http ::2") << u"http://[::2]"_s << QString() << kPlainHttp;
        QTest::newRow("http localhost as a subdomain")
            << u"http://localhost.example.com"_s << QString() << kPlainHttp;
        QTest::newRow("http 127.0.0.1 as a subdomain")
            << u"http://127.0.0.1.example.com"_s << QString() << kPlainHttp;
        // What stands before the @ is a user name; the host is alerts.example.com, so the loopback
        // allowance does not apply.
        QTest::newRow("http loopback as the user name")
            << u"http://127.0.0.1@alerts.example.com"_s << QString() << kPlainHttp;

        // Anything else.
        QTest::newRow("ws") << u"ws://localhost:8787"_s << QString() << kUseHttps;
        QTest::newRow("wss") << u"wss://alerts.example.com"_s << QString() << kUseHttps;
        QTest::newRow("ftp") << u"ftp://alerts.example.com"_s << QString() << kUseHttps;
        // The allowance for localhost belongs to http alone; another scheme is refused even with
        // that host.
        QTest::newRow("file") << u"file://localhost/etc/passwd"_s << QString() << kUseHttps;
        QTest::newRow("mailto") << u"mailto:admin@example.com"_s << QString() << kUseHttps;
        QTest::newRow("no host") << u"https://"_s << QString() << kNotAnAddress;
        // A missing host is reported ahead of the plain http warning.
        QTest::newRow("no host, a path") << u"http:///v1"_s << QString() << kNotAnAddress;
        QTest::newRow("space in the host") << u"alerts example.com"_s << QString() << kNotAnAddress;
        QTest::newRow("blank") << u"   "_s << QString() << u"Enter the server address."_s;
    }
    void addressesAndOutcomes()
    {
        QFETCH(QString, typed);
        QFETCH(QString, url);
        QFETCH(QString, problem);
        const ServerAddress address = ServerAddress::check(typed);
        QCOMPARE(address.problem(), problem);
        QCOMPARE(address.isAcceptable(), problem.isEmpty());
        QCOMPARE(address.url(), url);
    }
};

QTEST_GUILESS_MAIN(TestServerAddress)
#include "tst_server_address.moc"
