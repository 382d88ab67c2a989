// The pair screen against the local hub on loopback: what the user types, what reaches the server,
// what is stored, and what the screen shows while and after it waits.
#include "fake_clock.h"
#include "hub.h"
#include "store_fixture.h"

#include "link/api_client.h"
#include "ui/pair/pair_screen.h"
#include "ui/widgets/spinner.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

const QString kEmptyFields = u"Enter the server address and your pairing code."_s;

QCoro::Task<void> finished()
{
    co_return;
}

QCoro::Task<void> failing()
{
    throw Failure(u"Could not switch to the home screen."_s);
    co_return;
}

// The screen as the shell holds it, with a paired callback that counts its calls.
struct Screen {
    explicit Screen(Store store, std::function<QCoro::Task<void>()> then = finished)
        : widget(new PairScreen(std::move(store), [this, then] {
              ++pairedCalls;
              return then();
          }))
    {
        widget->resize(560, 700);
        widget->show();
    }
    ~Screen() { delete widget.data(); }

    QLineEdit *field(const QString &name) const { return widget->findChild<QLineEdit *>(name); }
    QPushButton *button() const { return widget->findChild<QPushButton *>(u"pair"_s); }
    QString shownError() const
    {
        auto box = widget->findChild<QWidget *>(u"errorBox"_s);
        return box->isVisible() ? widget->findChild<QLabel *>(u"error"_s)->text() : QString();
    }
    bool showsBusy() const
    {
        return !button()->isEnabled() && button()->text().isEmpty() &&
               button()->findChild<Spinner *>()->isVisible();
    }
    void fill(const QString &server, const QString &code, std::optional<QString> name = {})
    {
        field(u"server"_s)->setText(server);
        if (name)
            field(u"name"_s)->setText(*name);
        field(u"code"_s)->setText(code);
    }

    QPointer<PairScreen> widget;
    int pairedCalls = 0;
};

} // namespace

class TestPairScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<Hub> _hub;
    std::unique_ptr<test::StoreFixture> _fixture;

    QJsonObject lastPairBody() const
    {
        const auto requests = _hub->requests();
        return requests.isEmpty() ? QJsonObject()
                                  : QJsonDocument::fromJson(requests.last().body).object();
    }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<test::StoreFixture>();
        _hub = std::make_unique<Hub>();
        QVERIFY(_hub->listen());
    }
    void cleanup()
    {
        _hub.reset();
        _fixture.reset();
    }

    void startsWithStoredAddressAndThisComputersName()
    {
        {
            Screen s(_fixture->store());
            QCOMPARE(s.field(u"server"_s)->text(), Store::defaultBaseUrl());
            QCOMPARE(s.field(u"name"_s)->text(), PairScreen::defaultDeviceName());
            QVERIFY(!PairScreen::defaultDeviceName().isEmpty());
            QVERIFY(s.field(u"code"_s)->text().isEmpty());
            QVERIFY(s.shownError().isEmpty());
            QVERIFY(s.button()->isEnabled());
            QCOMPARE(s.button()->text(), u"Pair this device"_s);
        }
        QCoro::waitFor(_fixture->store().setBaseUrl(u"https://alerts.example.com"_s));
        Screen s(_fixture->store());
        QCOMPARE(s.field(u"server"_s)->text(), u"https://alerts.example.com"_s);
    }

    // The whole path as a user takes it: a lower-case code with spaces typed, trailing slashes on
    // the address, Return to submit.
    void pairsStoresAndHandsOver()
    {
        _hub->createPairingCode(Hub::defaultOwner, u"R4TW-8HNZ"_s);
        Screen s(_fixture->store());
        s.fill(_hub->baseUrl() + u"//"_s, QString(), u"  Desk  "_s);
        QLineEdit *code = s.field(u"code"_s);
        code->setFocus();
        QTest::keyClicks(code, u" r4tw-8hnz "_s);
        QCOMPARE(code->text(), u" R4TW-8HNZ "_s);

        _hub->setHoldReplies(true);
        QTest::keyClick(code, Qt::Key_Return);
        QTRY_COMPARE(_hub->heldReplies(), 1);
        QVERIFY(s.widget->isBusy());
        QVERIFY(s.showsBusy());
        // While it waits, neither Return nor the button starts another attempt.
        QTest::keyClick(code, Qt::Key_Return);
        s.button()->click();
        QTest::qWait(50);
        QCOMPARE(_hub->requests().size(), 1);

        _hub->releaseHeldReplies();
        QTRY_COMPARE(s.pairedCalls, 1);
        QTRY_VERIFY(!s.widget->isBusy());
        QVERIFY(s.shownError().isEmpty());
        QVERIFY(s.button()->isEnabled());

        const QJsonObject sent = lastPairBody();
        QCOMPARE(sent.value(u"code"_s).toString(), u"R4TW-8HNZ"_s);
        QCOMPARE(sent.value(u"name"_s).toString(), u"Desk"_s);
        QCOMPARE(sent.value(u"platform"_s).toString(), ApiClient::platform());
        QCOMPARE(_hub->requests().first().path, u"/v1/device/pair"_s);

        const Hub::Device device = _hub->devices().first();
        Store store = _fixture->store();
        QVERIFY(store.isPaired());
        QCOMPARE(store.deviceId(), device.id);
        QCOMPARE(store.deviceToken(), device.token);
        QCOMPARE(store.deviceName(), u"Desk"_s);
        QCOMPARE(store.baseUrl(), _hub->baseUrl());
        QCOMPARE(s.pairedCalls, 1);
    }

    // As the shell does: the home screen replaces this one inside the callback.
    void shellRemovingTheScreenInItsCallbackIsSafe()
    {
        _hub->createPairingCode(Hub::defaultOwner, u"AAAA-1111"_s);
        QPointer<PairScreen> screen;
        Screen s(_fixture->store(), [&screen] {
            delete screen.data();
            return finished();
        });
        screen = s.widget;
        s.fill(_hub->baseUrl(), u"AAAA-1111"_s);
        s.button()->click();
        QTRY_VERIFY(!screen);
        QCOMPARE(s.pairedCalls, 1);
        QTest::qWait(50);
        QVERIFY(_fixture->store().isPaired());
    }

    void blankNameSendsThisComputersNameAndStoresNone()
    {
        _hub->createPairingCode(Hub::defaultOwner, u"BBBB-2222"_s);
        Screen s(_fixture->store());
        s.fill(_hub->baseUrl(), u"BBBB-2222"_s, u"   "_s);
        s.button()->click();
        QTRY_COMPARE(s.pairedCalls, 1);
        QCOMPARE(lastPairBody().value(u"name"_s).toString(), PairScreen::defaultDeviceName());
        QCOMPARE(_fixture->store().deviceName(), QString());
        QVERIFY(_fixture->store().isPaired());
    }

    void emptyFields_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("code");
        QTest::newRow("no code") << u"http://127.0.0.1:9"_s << QString();
        QTest::newRow("blank code") << u"http://127.0.0.1:9"_s << u"   "_s;
        QTest::newRow("no server") << QString() << u"R4TW-8HNZ"_s;
        QTest::newRow("blank server") << u"  "_s << u"R4TW-8HNZ"_s;
    }

    // Nothing is sent and nothing stored, not even the address; the screen never goes busy.
    void emptyFields()
    {
        QFETCH(QString, server);
        QFETCH(QString, code);
        Screen s(_fixture->store());
        s.fill(server, code);
        s.button()->click();
        QCOMPARE(s.shownError(), kEmptyFields);
        QVERIFY(!s.widget->isBusy());
        QVERIFY(s.button()->isEnabled());
        QTest::qWait(20);
        QVERIFY(_hub->requests().isEmpty());
        QVERIFY(!_fixture->fileObject().contains(u"base_url"_s));
        QCOMPARE(s.field(u"server"_s)->text(), server);
        QCOMPARE(s.pairedCalls, 0);
    }

    void failures_data()
    {
        QTest::addColumn<int>("status"); // 0: the hub's own answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown code")
            << 0 << QByteArray() << u"That pairing code is unknown or used."_s;
        QTest::newRow("status without message")
            << 500 << QByteArray(R"({"error":"boom"})") << u"Request failed (500)."_s;
        QTest::newRow("unreadable body") << 502 << QByteArray("<html>Bad gateway</html>")
                                         << u"Server returned 502 with an unreadable body."_s;
        QTest::newRow("success without token") << 200 << QByteArray(R"({"device_id":"d1"})")
                                               << u"The server's answer has no device token."_s;
        QTest::newRow("token of the wrong type")
            << 200 << QByteArray(R"({"device_id":"d1","device_token":7})")
            << u"The server's answer has no device token."_s;
    }

    // The message is shown in the box; the typed text stays, the address is stored, no pairing
    // is, and the next attempt starts without the old message.
    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        if (status)
            _hub->scriptReply(u"/v1/device/pair"_s, status, body);

        Screen s(_fixture->store());
        s.fill(_hub->baseUrl() + u"/"_s, u"ZZZZ-0000"_s, u"Desk"_s);
        s.button()->click();
        QTRY_VERIFY(!s.widget->isBusy());
        QCOMPARE(s.shownError(), error);
        QVERIFY(s.button()->isEnabled());
        QCOMPARE(s.field(u"code"_s)->text(), u"ZZZZ-0000"_s);
        QCOMPARE(s.field(u"server"_s)->text(), _hub->baseUrl() + u"/"_s);
        QCOMPARE(s.field(u"name"_s)->text(), u"Desk"_s);
        QCOMPARE(_fixture->store().baseUrl(), _hub->baseUrl());
        QVERIFY(!_fixture->store().isPaired());
        QCOMPARE(s.pairedCalls, 0);

        _hub->setHoldReplies(true);
        s.button()->click();
        QTRY_COMPARE(_hub->heldReplies(), 1);
        QVERIFY(s.shownError().isEmpty());
        QVERIFY(s.showsBusy());
    }

    void refusedAddressesSendAndStoreNothing_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("error");
        const QString plainHttp = u"Use an https:// address. Over http:// the pairing code and "
                                  u"this device's key would cross the network unencrypted."_s;
        // Addresses that stay on this machine all the same, should a request ever get through.
        QTest::newRow("http, not loopback") << u"http://0.0.0.0:%1"_s << plainHttp;
        QTest::newRow("another scheme") << u"ws://127.0.0.1:%1"_s << u"Use an https:// address."_s;
        QTest::newRow("no host") << u"https://"_s << u"That does not look like a server address."_s;
    }
    // Refused before anything goes out: no request, no address stored, the screen never busy,
    // and what was typed stays for the user to mend.
    void refusedAddressesSendAndStoreNothing()
    {
        QFETCH(QString, server);
        QFETCH(QString, error);
        if (server.contains(u"%1"_s))
            server = server.arg(_hub->port());
        Screen s(_fixture->store());
        s.fill(server, u"R4TW-8HNZ"_s);
        s.button()->click();
        QCOMPARE(s.shownError(), error);
        QVERIFY(!s.widget->isBusy());
        QVERIFY(s.button()->isEnabled());
        QTest::qWait(50);
        QVERIFY(_hub->requests().isEmpty());
        QVERIFY(!_fixture->fileObject().contains(u"base_url"_s));
        QCOMPARE(s.field(u"server"_s)->text(), server);
        QCOMPARE(s.pairedCalls, 0);
    }

    // An address typed without a scheme is an https one: the hub listening with plain http on
    // that port gets no request it can read, and the address is stored with https.
    void addressWithoutSchemeIsHttps()
    {
        Screen s(_fixture->store());
        s.fill(u"127.0.0.1:%1"_s.arg(_hub->port()), u"R4TW-8HNZ"_s);
        s.button()->click();
        QTRY_VERIFY(!s.widget->isBusy());
        QVERIFY(!s.shownError().isEmpty());
        QVERIFY(_hub->requests().isEmpty());
        QCOMPARE(_fixture->store().baseUrl(), u"https://127.0.0.1:%1"_s.arg(_hub->port()));
    }

    // What the server says goes to the user as it was sent: markup in it is not read.
    void serversMessageIsShownAsPlainText()
    {
        const QString markup = u"<b>x</b><img src=\"file:///etc/hostname\">"_s;
        QJsonObject body{{u"message"_s, markup}};
        _hub->scriptReply(u"/v1/device/pair"_s, 400, QJsonDocument(body).toJson());
        Screen s(_fixture->store());
        s.fill(_hub->baseUrl(), u"ZZZZ-0000"_s);
        s.button()->click();
        QTRY_VERIFY(!s.widget->isBusy());
        QCOMPARE(s.shownError(), markup);
        QCOMPARE(s.widget->findChild<QLabel *>(u"error"_s)->textFormat(), Qt::PlainText);
    }

    void networkFailureShowsTheClientsText()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();

        Screen s(_fixture->store());
        s.fill(u"http://127.0.0.1:%1"_s.arg(port), u"R4TW-8HNZ"_s);
        s.button()->click();
        QTRY_VERIFY(!s.widget->isBusy());
        QVERIFY2(s.shownError().contains(u"refused"_s, Qt::CaseInsensitive),
                 qPrintable(s.shownError()));
        QVERIFY(!_fixture->store().isPaired());
    }

    void failingCallbackShowsItsText()
    {
        _hub->createPairingCode(Hub::defaultOwner, u"CCCC-3333"_s);
        Screen s(_fixture->store(), failing);
        s.fill(_hub->baseUrl(), u"CCCC-3333"_s);
        s.button()->click();
        QTRY_VERIFY(!s.widget->isBusy());
        QCOMPARE(s.pairedCalls, 1);
        QCOMPARE(s.shownError(), u"Could not switch to the home screen."_s);
    }

    // Only the client's own 15 seconds, in virtual time, decide.
    void timesOutAfter15Seconds()
    {
        test::FakeClock clock;
        Screen s(_fixture->store());
        _hub->setHoldReplies(true);
        s.fill(_hub->baseUrl(), u"R4TW-8HNZ"_s);
        s.button()->click();
        QTRY_COMPARE(_hub->heldReplies(), 1);
        clock.advance(ApiClient::kTimeoutMs - 1);
        QVERIFY(s.widget->isBusy());
        clock.advance(1);
        QTRY_VERIFY(!s.widget->isBusy());
        QCOMPARE(s.shownError(), u"The server did not answer within 15 seconds."_s);
        QVERIFY(!_fixture->store().isPaired());
    }

    // The attempt still ends (the server has used up the code, so the pairing is kept), but it
    // touches no widget and does not call the shell back.
    void screenGoneWhileWaiting()
    {
        _hub->createPairingCode(Hub::defaultOwner, u"DDDD-4444"_s);
        Screen s(_fixture->store());
        _hub->setHoldReplies(true);
        s.fill(_hub->baseUrl(), u"DDDD-4444"_s, u"Desk"_s);
        s.button()->click();
        QTRY_COMPARE(_hub->heldReplies(), 1);
        delete s.widget.data();

        _hub->releaseHeldReplies();
        QTRY_VERIFY(_fixture->store().isPaired());
        QTest::qWait(50);
        QCOMPARE(s.pairedCalls, 0);
        QCOMPARE(_fixture->store().deviceName(), u"Desk"_s);
    }

    // In a window too short for the form, the field being typed in and a new message scroll
    // into view.
    void shortWindowScrollsToWhatMatters()
    {
        Screen s(_fixture->store());
        s.widget->resize(480, 260);
        QApplication::setActiveWindow(s.widget);
        auto scroll = s.widget->findChild<QScrollArea *>();
        auto inView = [scroll](QWidget *w) {
            const QRect area = scroll->viewport()->rect();
            const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
            return area.contains(at);
        };
        QLineEdit *server = s.field(u"server"_s);
        server->setFocus();
        QTRY_VERIFY(inView(server));
        QTest::keyClick(server, Qt::Key_Return);
        QTest::keyClick(s.field(u"name"_s), Qt::Key_Return);
        QLineEdit *code = s.field(u"code"_s);
        QVERIFY(code->hasFocus());
        QTRY_VERIFY(inView(code));
        QVERIFY(scroll->verticalScrollBar()->value() > 0);

        // Scrolled back up with the wheel, the focus staying in the code field.
        scroll->verticalScrollBar()->setValue(0);
        QTest::keyClick(code, Qt::Key_Return);
        QCOMPARE(s.shownError(), kEmptyFields);
        QTRY_VERIFY(inView(s.widget->findChild<QWidget *>(u"errorBox"_s)));
    }

    // Upper case as typed, pasted or set, with the cursor where the edit left it.
    void codeIsUpperCasedInPlace()
    {
        Screen s(_fixture->store());
        QLineEdit *code = s.field(u"code"_s);
        code->setFocus();
        QTest::keyClicks(code, u"ab9"_s);
        QCOMPARE(code->text(), u"AB9"_s);
        QCOMPARE(code->cursorPosition(), 3);
        QTest::keyClick(code, Qt::Key_Home);
        QTest::keyClick(code, Qt::Key_Right);
        QTest::keyClicks(code, u"x"_s);
        QCOMPARE(code->text(), u"AXB9"_s);
        QCOMPARE(code->cursorPosition(), 2);
        code->insert(u"-q"_s);
        QCOMPARE(code->text(), u"AX-QB9"_s);
        QCOMPARE(code->cursorPosition(), 4);
        // Upper case that is longer than the typed text keeps the cursor within the text.
        code->setText(QString());
        QTest::keyClicks(code, u"ß"_s);
        QCOMPARE(code->text(), u"SS"_s);
        QVERIFY(code->cursorPosition() <= 2);
    }

    void keyboardWalksTheForm()
    {
        Screen s(_fixture->store());
        QApplication::setActiveWindow(s.widget);
        QLineEdit *server = s.field(u"server"_s);
        QLineEdit *name = s.field(u"name"_s);
        QLineEdit *code = s.field(u"code"_s);
        // Address and name come filled in: the code field is where typing starts.
        QTRY_VERIFY(code->hasFocus());
        server->setFocus();
        QTest::keyClick(server, Qt::Key_Return);
        QVERIFY(name->hasFocus());
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(code->hasFocus());
        QTest::keyClick(code, Qt::Key_Tab);
        QVERIFY(s.button()->hasFocus());
        QTest::keyClick(s.button(), Qt::Key_Space);
        QCOMPARE(s.shownError(), kEmptyFields);

        for (QWidget *w : {static_cast<QWidget *>(server), static_cast<QWidget *>(name),
                           static_cast<QWidget *>(code), static_cast<QWidget *>(s.button())})
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        QCOMPARE(code->accessibleName(), u"Pairing code"_s);
    }
};

QTEST_MAIN(TestPairScreen)
#include "tst_pair_screen.moc"
