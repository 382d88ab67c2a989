/*
 * Tests the list of people the user can ring, from adding and editing through ringing to removal,
 * by driving real widgets against a local TLS hub and a fixture store. The hub and store are
 * rebuilt for each test and each data row, while the certificates last for the whole run. A test
 * seeds the store directly, then clicks a widget or starts one of the card's coroutines. It waits
 * by settling the task or by polling, then compares the widgets with what was stored and, in some
 * tests, with what the hub received. The card does not see a direct write to the store by itself,
 * so a test that seeds after building the card calls rebuild() before it reads the seeded rows.
 */
#include "fake_alarm_runtime.h"
#include "fake_clock.h"
#include "find_widget.h"
#include "hub.h"
#include "log_capture.h"
#include "settle.h"
#include "store_fixture.h"
#include "test_certificates.h"

#include "ui/home/home_screen.h"
#include "ui/home/sender_sheet.h"
#include "ui/home/senders_card.h"
#include "ui/theme.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/spinner.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

const QString kNameError =
    u"Give them a name \u2014 it is the only thing you will read in the list."_s;

// The home screen's part that matters here: a window with its message bar and the card.
struct Screen {
    // Owns the tree: the bar and card are given this window as their parent and are not deleted
    // here. Their raw pointers are valid only while the window lives, and resetting a Screen takes
    // the card away in mid-operation, which two tests below depend on.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    MessageBar *bar;
    SendersCard *card;

    explicit Screen(const Store &store)
    {
        window->resize(700, 600);
        bar = new MessageBar(window.get());
        card = new SendersCard(store, bar, window.get());
        card->resize(660, 400);
        // QWidget::isVisible() is false while an ancestor is hidden, so the visibility checks on
        // sheets, spinners and buttons would fail without this.
        window->show();
    }
};

// Returns null when no sheet is open, so callers verify the result before using it. There is no
// waiting here: a sheet that appeared later would be missed.
SenderSheet *openSheet(QWidget *window)
{
    // The sheet opens at once, synchronously with the call that asks for it.
    return window->findChild<SenderSheet *>();
}

QLineEdit *field(SenderSheet *sheet, const QString &label)
{
    return test::named<QLineEdit>(*sheet, label);
}

QLineEdit *nameField(SenderSheet *sheet)
{
    return field(sheet, u"Name"_s);
}

// "Add" or "Save": the sheet's default button.
QPushButton *saveButton(SenderSheet *sheet)
{
    // Found by its default flag because its text differs between adding and editing. The same
    // helper then serves both, and the tests can check the text separately.
    for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
        if (button->isDefault())
            return button;
    }
    // Ends the test program, so callers can use the result without a null check. The return below
    // it just completes the function.
    qFatal("the sender sheet has no default button");
    return nullptr;
}

QPushButton *editButton(SenderRow *row)
{
    // The button's name continues with the sender's name, so just the start is matched. With no
    // match, value(0) gives a null pointer instead of reading past the end.
    return test::namedStartingWith<QPushButton>(*row, u"Edit "_s).value(0);
}

QPushButton *addButton(SendersCard *card)
{
    return test::named<QPushButton>(*card, u"Add a sender"_s);
}

// Overwrites the four fields, so an omitted title or body becomes empty rather than keeping what
// an earlier call typed. Text goes in untrimmed, which leaves any trimming to the code under test.
void fill(SenderSheet *sheet, const QString &name, const QString &url, const QString &title = {},
          const QString &body = {})
{
    nameField(sheet)->setText(name);
    field(sheet, u"Their trigger URL"_s)->setText(url);
    field(sheet, u"Default message (optional)"_s)->setText(title);
    field(sheet, u"Second line (optional)"_s)->setText(body);
}

} // namespace

class TestSendersCard : public QObject {
    Q_OBJECT

    std::optional<test::TestCertificates> _certs;
    std::unique_ptr<Hub> _hub;
    std::unique_ptr<test::StoreFixture> _fixture;
    // The secret part of the trigger, kept apart from the full URL in _trigger so that tests can
    // delete the trigger or search the log for it.
    QString _token;
    QString _trigger;

    Store store() { return _fixture->store(); }

    // A sender with no message of its own. Without a url it points at this test's hub, and without
    // lastSent it counts as not rung yet.
    Sender stored(const QString &id, const QString &name, std::optional<qint64> lastSent = {},
                  std::optional<QString> url = {})
    {
        return Sender(id, name, url.value_or(_trigger), std::nullopt, std::nullopt, lastSent);
    }

    // Runs the event loop until the write is done, so the next line can rely on it. The given list
    // replaces the stored one: saving one sender over two leaves one.
    void save(const QList<Sender> &senders) { QCoro::waitFor(store().saveSenders(senders)); }

private Q_SLOTS:
    void initTestCase()
    {
        _certs = test::TestCertificates::create();
        QVERIFY2(_certs, "openssl could not make test certificates");
        // Has to come before the first ring: the hub's certificate comes from a private authority,
        // and the requests are made from this process.
        _certs->trustInThisProcess();
        AppTheme::instance().apply(Brightness::dark);
    }

    // Runs before each test function and each data row. A fresh hub means that scripted replies,
    // held replies and deleted triggers do not carry over, and _token and _trigger belong to the
    // hub now listening.
    void init()
    {
        _fixture = std::make_unique<test::StoreFixture>();
        _hub = std::make_unique<Hub>();
        QVERIFY(_hub->listenTls(_certs->server, _certs->key));
        _token = _hub->createTrigger();
        _trigger = _hub->triggerUrl(_token);
    }

    void cleanup()
    {
        _hub.reset();
        _fixture.reset();
    }

    void emptyCardAndRows()
    {
        Screen screen(store());
        QCOMPARE(screen.card->emptyLine(),
                 u"Nobody yet. Ask someone to share one of their trigger URLs and add it here."_s);
        QCOMPARE(addButton(screen.card)->toolTip(), u"Add a sender"_s);
        const qint64 now = Clock::instance().nowMs();
        // Each sender shows a different source for the detail line: a time, a default message, and
        // neither. The first was rung 3 * 3,600,000 ms = 3 hours ago. The real clock runs on a
        // little before the check, which still leaves it at "3h".
        save({stored(u"a"_s, u"Mum"_s, now - 3 * 3'600'000),
              Sender(u"b"_s, u"Workshop"_s, _trigger, u"Kettle's on"_s, {}, {}),
              stored(u"c"_s, u"On-call"_s)});
        // The list was saved behind the card's back, so the card has to be told to read it again.
        screen.card->rebuild();
        QCOMPARE(screen.card->emptyLine(), QString());
        const auto rows = screen.card->rows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0]->name(), u"Mum"_s);
        QCOMPARE(rows[0]->detail(), u"last rung 3h ago"_s);
        QCOMPARE(rows[1]->detail(), u"Kettle's on"_s);
        // Only the host of the URL: the rest is the credential.
        QCOMPARE(rows[2]->detail(), u"localhost"_s);
        QCOMPARE(editButton(rows[2])->toolTip(), u"Edit"_s);
        for (auto row : rows)
            QVERIFY(row->findChild<RingButton *>()->isEnabled());
    }

    // The home screen shows the card in its place, and rings show on the screen's message bar.
    void homeScreenShowsTheCard()
    {
        save({stored(u"a"_s, u"Mum"_s)});
        test::FakeAlarmRuntime runtime;
        HomeScreen screen(store(), runtime);
        screen.resize(700, 900);
        screen.show();
        SendersCard *card = screen.findChild<SendersCard *>();
        QVERIFY(card);
        QVERIFY(card->isVisible());
        // The card must be embedded in the home screen; a card shown as a window of its own would
        // also be visible.
        QCOMPARE(card->window(), &screen);
        QCOMPARE(card->rows().size(), 1);
        // No reply is scripted, so the message comes from the hub's own answer for a trigger with
        // no device listening.
        card->rows().first()->findChild<RingButton *>()->click();
        QTRY_COMPARE(screen.message(),
                     u"Sent, but none of their devices were listening. They will get it when one "
                     "reconnects."_s);
    }

    void addChecksInOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        // Both fields are wrong here, and only the name's error is expected, which pins the order
        // of the checks.
        QTest::newRow("blank name before a bad URL") << u"   "_s << u"ftp://x/t/1"_s << kNameError;
        QTest::newRow("empty URL")
            << u"Mum"_s << u"  "_s << u"Paste the trigger URL you were given."_s;
        QTest::newRow("no scheme")
            << u"Mum"_s << u"localhost/t/abc"_s << u"That does not look like a web address."_s;
        // The capitals check that the scheme is compared without regard to case. Plain http has
        // its own explanation, unlike the other schemes, for which ftp stands below.
        QTest::newRow("http") << u"Mum"_s << u"HTTP://localhost/t/abc"_s
                              << u"Use https. This URL is the whole credential, and http sends it "
                                 "in the clear."_s;
        QTest::newRow("ftp") << u"Mum"_s << u"ftp://localhost/t/abc"_s
                             << u"That is not a web address."_s;
    }

    void addChecksInOrder()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, error);
        Screen screen(store());
        // QCoro tasks start running at once, so the sheet is already open when this returns. The
        // task is kept because it finishes only after the sheet closes, and is settled at the end.
        QCoro::Task<void> task = screen.card->_addSender();
        SenderSheet *sheet = openSheet(screen.window.get());
        QVERIFY(sheet);
        QCOMPARE(sheet->title(), u"Add a sender"_s);
        QCOMPARE(saveButton(sheet)->text(), u"Add"_s);
        QCOMPARE(sheet->errorText(), QString());
        fill(sheet, name, url);
        saveButton(sheet)->click();
        QCOMPARE(sheet->errorText(), error);
        QVERIFY(sheet->isVisible());
        QVERIFY(store().senders().isEmpty());
        // A second press with a good name and URL replaces the error and closes the sheet.
        fill(sheet, u"Mum"_s, _trigger);
        saveButton(sheet)->click();
        QVERIFY(!test::settle(std::move(task)).failed());
        QCOMPARE(store().senders().size(), 1);
    }

    void addTrimsAndDropsBlankMessage()
    {
        // The new sender's id is the clock's microseconds in base 36. With the time held still,
        // the test can work out the same id afterwards.
        test::FakeClock clock(1'765'000'000'000);
        Screen screen(store());
        // Saved after the card was built and without a rebuild, so the card's rows do not include
        // Dad yet. Adding must append to the stored list; writing back what the card shows would
        // lose him.
        save({stored(u"first"_s, u"Dad"_s)});
        QCoro::Task<void> task = screen.card->_addSender();
        SenderSheet *sheet = openSheet(screen.window.get());
        QVERIFY(sheet);
        // Spaces around the name, URL and second line are to be trimmed, and a title of nothing
        // but spaces is to be stored as absent, not as an empty string.
        fill(sheet, u"  Mum  "_s, u"  "_s + _trigger + u" "_s, u"   "_s, u" Come down "_s);
        saveButton(sheet)->click();
        QVERIFY(!test::settle(std::move(task)).failed());
        const QList<Sender> senders = store().senders();
        QCOMPARE(senders.size(), 2);
        QCOMPARE(senders[0].id(), u"first"_s); // appended at the end
        const Sender &added = senders[1];
        QCOMPARE(added.id(), QString::number(clock.nowUs(), 36));
        QCOMPARE(added.name(), u"Mum"_s);
        QCOMPARE(added.url(), _trigger);
        QCOMPARE(added.title(), std::nullopt);
        QCOMPARE(added.body(), u"Come down"_s);
        QCOMPARE(added.lastSentAtMs(), std::nullopt);
        // The second line "Come down" is stored but does not serve as the detail: without a title
        // the row falls back to the host. Finding row 1 also shows that adding refreshed the card.
        QCOMPARE(screen.card->rows().at(1)->detail(), u"localhost"_s);
    }

    void editKeepsIdAndLastRung()
    {
        const qint64 lastSent = Clock::instance().nowMs() - 120'000;
        // The edited sender sits in the middle, so a save that moved it to either end, or changed
        // a neighbour, would show.
        save({stored(u"a"_s, u"Dad"_s), stored(u"b"_s, u"Mum"_s, lastSent),
              stored(u"c"_s, u"Workshop"_s)});
        Screen screen(store());
        editButton(screen.card->rows().at(1))->click();
        SenderSheet *sheet = openSheet(screen.window.get());
        QVERIFY(sheet);
        QCOMPARE(sheet->title(), u"Edit Mum"_s);
        QCOMPARE(saveButton(sheet)->text(), u"Save"_s);
        QCOMPARE(field(sheet, u"Their trigger URL"_s)->text(), _trigger);
        nameField(sheet)->setText(u"Mother"_s);
        field(sheet, u"Default message (optional)"_s)->setText(u"Dinner"_s);
        QCOMPARE(sheet->title(), u"Edit Mum"_s); // the name as it was
        saveButton(sheet)->click();
        // The click leaves no task to settle, so the row is polled until the save has reached it.
        QTRY_COMPARE(screen.card->rows().at(1)->name(), u"Mother"_s);
        const QList<Sender> senders = store().senders();
        QCOMPARE(senders.size(), 3);
        // Compares the whole value, so losing the id, the URL or the last ring while changing the
        // name and title would fail here.
        QCOMPARE(senders[1], Sender(u"b"_s, u"Mother"_s, _trigger, u"Dinner"_s, {}, lastSent));
        QCOMPARE(senders[0].name(), u"Dad"_s);
        QCOMPARE(senders[2].name(), u"Workshop"_s);
    }

    void sheetClosesWithoutResult_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << u"cancel"_s;
        QTest::newRow("escape") << u"escape"_s;
        QTest::newRow("click outside") << u"outside"_s;
        QTest::newRow("drag down") << u"drag"_s;
    }

    void sheetClosesWithoutResult()
    {
        QFETCH(QString, how);
        Screen screen(store());
        QCoro::Task<void> task = screen.card->_addSender();
        SenderSheet *sheet = openSheet(screen.window.get());
        QVERIFY(sheet);
        fill(sheet, u"Mum"_s, _trigger);
        // The sheet slides up, and the outside click and the drag depend on where the panel rests.
        // Acting sooner would aim at a moving target.
        QTest::qWait(300); // the sheet has risen
        QWidget *panel = sheet->findChild<QFrame *>(u"senderSheet"_s);
        if (how == u"cancel") {
            test::named<QPushButton>(*sheet, u"Cancel"_s)->click();
        } else if (how == u"escape") {
            QTest::keyClick(nameField(sheet), Qt::Key_Escape);
        } else if (how == u"outside") {
            // The point is relative to the sheet, near its top left corner and clear of the panel,
            // which rests lower down.
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
        } else {
            // The panel needs to have room above it, otherwise the click outside and this drag
            // would not be different gestures.
            QVERIFY(panel->y() > 30);
            const QPoint from(panel->width() / 2, 3);
            QTest::mousePress(panel, Qt::LeftButton, {}, from);
            // Built by hand to look like a real drag: no button changes during a move, but the
            // left one is reported as held. The pointer goes down 40 pixels first, then 150,
            // before the release.
            QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, 40)),
                             panel->mapToGlobal(QPointF(from + QPoint(0, 40))), Qt::NoButton,
                             Qt::LeftButton, {});
            QApplication::sendEvent(panel, &move);
            QMouseEvent far(QEvent::MouseMove, QPointF(from + QPoint(0, 150)),
                            panel->mapToGlobal(QPointF(from + QPoint(0, 150))), Qt::NoButton,
                            Qt::LeftButton, {});
            QApplication::sendEvent(panel, &far);
            QTest::mouseRelease(panel, Qt::LeftButton, {}, from + QPoint(0, 150));
        }
        // Closing without a result must still finish the waiting coroutine, and without an error.
        QVERIFY(!test::settle(std::move(task)).failed());
        QVERIFY(store().senders().isEmpty());
        // Polled because the sheet object may outlive the task briefly.
        QTRY_VERIFY(!screen.window->findChild<SenderSheet *>());
    }

    void ringShowsOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("rang");

        QTest::newRow("rang on 3")
            << 202 << QByteArray(R"({"delivered":3})") << u"Rang on 3 of their devices."_s << true;
        // Counts as rung although no device was reached, since the message will be delivered
        // later. The cooldown row has the same status 200 but does not count, so the body decides
        // and not the status alone.
        QTest::newRow("nobody listening")
            << 200 << QByteArray(R"({"delivered":0})")
            << u"Sent, but none of their devices were listening. They will get it when one "
               "reconnects."_s
            << true;
        QTest::newRow("cooldown")
            << 200 << QByteArray(R"({"suppressed":"cooldown"})")
            << u"Their chime is in its cooldown, so this did not ring. Try again shortly."_s
            << false;
        QTest::newRow("rate limited") << 429 << QByteArray(R"({"error":"5 per hour"})")
                                      << u"Too often: 5 per hour"_s << false;
        // With an empty body there is no reason to quote, so the message falls back to the status
        // code.
        QTest::newRow("refused") << 500 << QByteArray() << u"They refused it (500)."_s << false;
    }

    void ringShowsOutcome()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, rang);
        test::FakeClock clock;
        test::LogCapture log;
        const qint64 before = clock.nowMs() - 5 * 60'000;
        save({stored(u"a"_s, u"Mum"_s, before), stored(u"b"_s, u"Dad"_s)});
        Screen screen(store());
        _hub->scriptReply(QUrl(_trigger).path(), status, body);
        // Holding the reply freezes the ring halfway, so the spinner and the disabled button can
        // be checked without a race. The spy is connected before the click so that the signal
        // cannot be missed.
        _hub->setHoldReplies(true);
        QSignalSpy held(_hub.get(), &Hub::replyHeld);

        SenderRow *row = screen.card->rows().at(0);
        // The ringing state is checked straight after the click, with no event loop between, so it
        // has to be set before the request is first awaited.
        row->findChild<RingButton *>()->click();
        QCOMPARE(screen.card->ringingId(), u"a"_s);
        QVERIFY(row->findChild<RingButton *>()->findChild<Spinner *>()->isVisible());
        QVERIFY(!row->findChild<RingButton *>()->isEnabled());
        QVERIFY(screen.card->rows().at(1)->findChild<RingButton *>()->isEnabled());
        QVERIFY(held.wait(5000));
        _hub->releaseHeldReplies();
        QTRY_COMPARE(screen.bar->text(), message);

        QCOMPARE(screen.card->ringingId(), std::nullopt);
        // This is the row fetched before the ring. The card must update it in place, since
        // replacing it would leave this pointer dangling.
        QVERIFY(!row->findChild<RingButton *>()->findChild<Spinner *>()->isVisible());
        QVERIFY(row->findChild<RingButton *>()->isEnabled());
        QCOMPARE(screen.bar->isDanger(), !rang);
        QVERIFY(!screen.bar->findChild<QPushButton *>(u"messageAction"_s)->isVisible());
        const std::optional<qint64> lastSent = store().senders().at(0).lastSentAtMs();
        // A ring that did not go through must leave the earlier time alone: five minutes before
        // the fake clock's time, shown as "5m ago".
        QCOMPARE(lastSent, rang ? clock.nowMs() : before);
        QCOMPARE(row->detail(), rang ? u"last rung just now"_s : u"last rung 5m ago"_s);
        QCOMPARE(store().senders().at(1).lastSentAtMs(), std::nullopt);

        // Shown for 3 seconds when it rang, 6 when it did not.
        const qint64 shown = rang ? 3000 : 6000;
        // Checks both sides of the limit: after a successful ring the text is still there at 2,999
        // ms and gone at 3,000 ms.
        clock.advance(shown - 1);
        QCOMPARE(screen.bar->text(), message);
        clock.advance(1);
        QCOMPARE(screen.bar->text(), QString());
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(_token), qPrintable(line));
    }

    // When the keyring will not take the list, the user is told; nothing is left waiting (the
    // ring's spinner goes at once) and the list stays as it was stored.
    void failedSavesSaySoAndEndTheRing()
    {
        test::FakeClock clock;
        const qint64 before = clock.nowMs() - 5 * 60'000;
        save({stored(u"a"_s, u"Mum"_s, before)});
        Screen screen(store());
        // Switched on after seeding, because the seed itself has to be stored for the later
        // comparisons.
        _fixture->secrets().failing = true;

        QCoro::Task<void> adding = screen.card->_addSender();
        SenderSheet *sheet = openSheet(screen.window.get());
        QVERIFY(sheet);
        fill(sheet, u"Dad"_s, _trigger);
        saveButton(sheet)->click();
        // The failed write is reported on the bar and does not escape from the coroutine as an
        // error.
        QVERIFY(!test::settle(std::move(adding)).failed());
        QCOMPARE(screen.bar->text(), u"Could not save that change."_s);
        QVERIFY(screen.bar->isDanger());
        QCOMPARE(screen.card->rows().size(), 1);

        // It rang; only the time of it could not be kept.
        SenderRow *row = screen.card->rows().at(0);
        row->findChild<RingButton *>()->click();
        // The bar still holds the same sentence from the failed add, so the test waits for the
        // text to change. The new text puts the ring's outcome first and ends with that sentence.
        QTRY_VERIFY(screen.bar->text() != u"Could not save that change."_s);
        const QString said = screen.bar->text();
        QVERIFY2(said.endsWith(u". Could not save that change."_s), qPrintable(said));
        QCOMPARE(_hub->requests().size(), 1); // the ring itself went out
        // Shown as a danger although the ring went out, because part of the work failed.
        QVERIFY(screen.bar->isDanger());
        QCOMPARE(screen.card->ringingId(), std::nullopt);
        QVERIFY(!row->findChild<RingButton *>()->findChild<Spinner *>()->isVisible());
        QVERIFY(row->findChild<RingButton *>()->isEnabled());
        QCOMPARE(store().senders().at(0).lastSentAtMs(), before);
        QCOMPARE(row->detail(), u"last rung 5m ago"_s);
    }

    void revokedOffersRemoveUntilDismissed()
    {
        test::FakeClock clock;
        save(
            {stored(u"a"_s, u"Mum"_s), stored(u"b"_s, u"Dad"_s, {}, u"https://localhost:1/t/x"_s)});
        Screen screen(store());
        // The list still holds the sender, but the hub no longer knows its trigger, so the ring
        // below is answered as revoked.
        _hub->deleteTrigger(_token);
        QVERIFY(!test::settle(screen.card->_ring(store().senders().at(0))).failed());
        QCOMPARE(screen.bar->text(),
                 u"This trigger no longer exists. Whoever gave it to you has deleted it."_s);
        QVERIFY(screen.bar->isDanger());
        QPushButton *remove = screen.bar->findChild<QPushButton *>(u"messageAction"_s);
        QVERIFY(remove->isVisible());
        QCOMPARE(remove->text(), u"Remove"_s);
        // Ten minutes is far beyond the 3 and 6 seconds that ordinary ring messages stay, so this
        // one has no time limit within reach.
        clock.advance(10 * 60'000);
        QVERIFY(!screen.bar->text().isEmpty()); // not removed by time
        QCOMPARE(store().senders().size(), 2);  // nothing removed without the user
        remove->click();
        QTRY_COMPARE(screen.card->rows().size(), 1);
        QCOMPARE(store().senders().size(), 1);
        QCOMPARE(store().senders().at(0).id(), u"b"_s);
        QCOMPARE(screen.bar->text(), QString());

        // Dismissing the message instead keeps the sender.
        save({stored(u"a"_s, u"Mum"_s)});
        _hub->deleteTrigger(_token);
        screen.card->rebuild();
        QVERIFY(!test::settle(screen.card->_ring(store().senders().at(0))).failed());
        QVERIFY(test::named<QToolButton>(*screen.bar, u"Dismiss"_s)->isVisible());
        test::named<QToolButton>(*screen.bar, u"Dismiss"_s)->click();
        QCOMPARE(screen.bar->text(), QString());
        QCOMPARE(store().senders().size(), 1);
    }

    void twoRingsAtOnce()
    {
        // A second trigger gives the two rings separate URLs.
        const QString other = _hub->triggerUrl(_hub->createTrigger());
        save({stored(u"a"_s, u"Mum"_s), stored(u"b"_s, u"Dad"_s, {}, other)});
        Screen screen(store());
        _hub->setHoldReplies(true);
        QSignalSpy held(_hub.get(), &Hub::replyHeld);
        const auto rows = screen.card->rows();
        rows[0]->findChild<RingButton *>()->click();
        rows[1]->findChild<RingButton *>()->click();
        // One ringing id for the screen: the later ring's.
        QCOMPARE(screen.card->ringingId(), u"b"_s);
        // Follows from the single id: the first row stops looking busy once the second ring
        // starts, although its own request is still waiting.
        QVERIFY(rows[0]->findChild<RingButton *>()->isEnabled());
        QVERIFY(!rows[1]->findChild<RingButton *>()->isEnabled());
        // Both requests must be in flight before the release, or the rings would run one after the
        // other and the overlap would go untested.
        QTRY_COMPARE(held.size(), 2);
        _hub->releaseHeldReplies();
        // Both times have to survive. A ring that wrote back the list as it was when it started
        // would erase the time stored by the other.
        QTRY_VERIFY(store().senders().at(0).lastSentAtMs() &&
                    store().senders().at(1).lastSentAtMs());
        QTRY_COMPARE(screen.card->ringingId(), std::nullopt);
        QCOMPARE(rows[0]->detail(), u"last rung just now"_s);
        QCOMPARE(rows[1]->detail(), u"last rung just now"_s);
        QVERIFY(rows[0]->findChild<RingButton *>()->isEnabled() &&
                rows[1]->findChild<RingButton *>()->isEnabled());
    }

    void sheetUsedWhileARingIsInFlight()
    {
        save({stored(u"a"_s, u"Mum"_s)});
        Screen screen(store());
        _hub->setHoldReplies(true);
        QSignalSpy held(_hub.get(), &Hub::replyHeld);
        screen.card->rows().at(0)->findChild<RingButton *>()->click();
        QVERIFY(held.wait(5000));
        addButton(screen.card)->click();
        SenderSheet *sheet = openSheet(screen.window.get());
        QVERIFY(sheet);
        // Cancelling the sheet must leave the ring alone: its id is still set afterwards and its
        // time is stored once the reply arrives.
        QTest::keyClick(nameField(sheet), Qt::Key_Escape);
        QTRY_VERIFY(!screen.window->findChild<SenderSheet *>());
        QCOMPARE(screen.card->ringingId(), u"a"_s);
        _hub->releaseHeldReplies();
        QTRY_COMPARE(screen.card->ringingId(), std::nullopt);
        QVERIFY(store().senders().at(0).lastSentAtMs());
    }

    void screenGoneDuringRingChangesNothing()
    {
        save({stored(u"a"_s, u"Mum"_s)});
        auto screen = std::make_unique<Screen>(store());
        _hub->setHoldReplies(true);
        QSignalSpy held(_hub.get(), &Hub::replyHeld);
        QCoro::Task<void> task = screen->card->_ring(store().senders().at(0));
        QVERIFY(held.wait(5000));
        // Destroys the card while its coroutine is waiting for the reply. When the reply comes,
        // the coroutine has to finish without touching the card.
        screen.reset();
        _hub->releaseHeldReplies();
        QVERIFY(!test::settle(std::move(task)).failed());
        QCOMPARE(_hub->requests().size(), 1);
        // The request did go out, but with the screen gone the ring is not recorded.
        QCOMPARE(store().senders().at(0).lastSentAtMs(), std::nullopt);
    }

    // Destroying the window must also end the wait for the sheet's result. Otherwise the task
    // would stay suspended, with nothing left to resume it.
    void windowGoneWhileSheetOpen()
    {
        auto screen = std::make_unique<Screen>(store());
        QCoro::Task<void> task = screen->card->_addSender();
        QVERIFY(openSheet(screen->window.get()));
        screen.reset();
        QVERIFY(!test::settle(std::move(task)).failed());
        QVERIFY(store().senders().isEmpty());
    }
};

// Creates the QApplication that widgets need. The class is declared in a .cpp file, so its moc
// output has to be included below.
QTEST_MAIN(TestSendersCard)
#include "tst_senders_card.moc"
