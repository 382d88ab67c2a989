#include "ui/alarm/alarm_overlay.h"

#include "core/shown_text.h"
#include "fake_clock.h"
#include "fake_screen_wake_lock.h"
#include "find_widget.h"
#include "json_text.h"
#include "log_capture.h"
#include "platform/linux/screensaver_wake_lock.h"
#include "ui/alarm/ringing_mark.h"
#include "ui/theme.h"
#include "ui/widgets/chip_flow.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// The chips the card shows (none while they are hidden).
QStringList shownChips(const QWidget *overlay)
{
    const auto chips = overlay->findChild<ChipFlow *>(u"chips"_s);
    return chips->isHidden() ? QStringList() : chips->texts();
}

// JSON written with single quotes, to keep the fixtures readable.
QByteArray J(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

ActiveAlarm alarmOf(const QByteArray &ring, const QByteArray &chime = "{}")
{
    return ActiveAlarm(
        *RingEvent::tryParse(test::parseObject(ring), ring, Clock::instance().nowUs()),
        ChimeSpec::fromJson(test::parseObject(chime)), 0);
}

QByteArray ringWithId(const QByteArray &id)
{
    return J("{'t':'ring','id':'") + id + J("','chime':'door','title':'Front door'}");
}

// A window in the dark look with something focusable behind the card, as the shell has.
struct Window {
    test::FakeScreenWakeLock wakeLock;
    QWidget page;
    QLineEdit *behind;
    AlarmOverlay *overlay;
    QList<bool> dismissals;
    QList<QSizeF> cardSizes;

    explicit Window(QSize size = {800, 600})
    {
        AppTheme::applyTo(&page, Brightness::dark);
        behind = new QLineEdit(&page);
        overlay = new AlarmOverlay(&page);
        overlay->setOnDismiss([this](bool byUser) { dismissals.append(byUser); });
        overlay->setOnCardSize([this](QSizeF size) { cardSizes.append(size); });
        page.resize(size);
        page.show();
    }

    QVariantAnimation *controller() const
    {
        return overlay->findChild<QVariantAnimation *>(QString(), Qt::FindDirectChildrenOnly);
    }

    // Waits for the card's first frame, then lets it stand long enough for keys to count.
    void seen(const test::LogCapture &log, test::FakeClock &clock, const char *id)
    {
        QTRY_VERIFY(log.contains(u"card painted "_s + QLatin1StringView(id)));
        clock.advance(AlarmOverlay::KeyGuardMs);
    }

    // The card's colour where nothing is drawn on it (left of the mark, below the corner).
    QColor cardPixel() const { return overlay->card()->grab().toImage().pixelColor(30, 30); }
};

// A screen saver on the session bus that notes what it is asked.
// Counts only this process's calls: tests running side by side share the desktop's bus, and
// another one's card may ask the same service while this one holds its name.
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
public Q_SLOTS:
    uint Inhibit(const QString &app, const QString &reason)
    {
        if (fromHere())
            calls.append(u"Inhibit "_s + app + u" / "_s + reason);
        return 42;
    }
    void UnInhibit(uint cookie)
    {
        if (fromHere())
            calls.append(u"UnInhibit "_s + QString::number(cookie));
    }

private:
    bool fromHere() const { return message().service() == connection().baseService(); }
};

QRect inCard(QWidget *widget)
{
    auto card = static_cast<AlarmOverlay *>(widget->window()->findChild<AlarmOverlay *>())->card();
    return QRect(widget->mapTo(card, QPoint(0, 0)), widget->size());
}

const QColor DarkBg = QColor::fromRgba(0xFF0B0F14);
const QColor Blue = QColor::fromRgba(0xFF1F6FEB);
const QColor Black = QColor::fromRgba(0xFF0D1117);
const QColor Red = QColor::fromRgba(0xFFFF0000);

} // namespace

class TestAlarmOverlay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void periodFollowsHzWithinBounds_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<int>("period");
        QTest::newRow("default 2 Hz") << 2.0 << 500;
        QTest::newRow("10 Hz") << 10.0 << 100;
        QTest::newRow("0.2 Hz") << 0.2 << 5000;
        QTest::newRow("3 Hz rounds") << 3.0 << 333;
        QTest::newRow("above 20 Hz is held at 50 ms") << 40.0 << 50;
        QTest::newRow("below 0.2 Hz is held at 5 s") << 0.1 << 5000;
    }

    void periodFollowsHzWithinBounds()
    {
        QFETCH(double, hz);
        QFETCH(int, period);
        QCOMPARE(CardAnimation::periodMs(hz), period);
    }

    void cardColourPerModeAndValue_data()
    {
        QTest::addColumn<QByteArray>("chime");
        QTest::addColumn<bool>("showVisual");
        QTest::addColumn<qreal>("value");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("flash, first half") << QByteArray("{}") << true << 0.49 << Blue;
        QTest::newRow("flash, second half") << QByteArray("{}") << true << 0.5 << Black;
        const QByteArray red = J("{'visual':{'colors':['#FF0000']}}");
        QTest::newRow("one colour flashes with bg, first") << red << true << 0.2 << Red;
        QTest::newRow("one colour flashes with bg, second") << red << true << 0.8 << DarkBg;
        const QByteArray solid = J("{'visual':{'mode':'solid','colors':['#1F6FEB','#0D1117']}}");
        QTest::newRow("solid at 0") << solid << true << 0.0 << Blue;
        QTest::newRow("solid at 0.9") << solid << true << 0.9 << Blue;
        const QByteArray pulse = J("{'visual':{'mode':'pulse','colors':['#000000','#FFFFFF']}}");
        QTest::newRow("pulse at 0") << pulse << true << 0.0 << QColor(Qt::black);
        QTest::newRow("pulse at 0.25") << pulse << true << 0.25 << QColor(64, 64, 64);
        QTest::newRow("pulse at 1") << pulse << true << 1.0 << QColor(Qt::white);
        QTest::newRow("none") << QByteArray(J("{'visual':{'mode':'none'}}")) << true << 0.8
                              << DarkBg;
        QTest::newRow("visuals off") << QByteArray("{}") << false << 0.0 << DarkBg;
        QTest::newRow("visuals off, solid") << solid << false << 0.0 << DarkBg;
    }

    void cardColourPerModeAndValue()
    {
        QFETCH(QByteArray, chime);
        QFETCH(bool, showVisual);
        QFETCH(qreal, value);
        QFETCH(QColor, expected);
        Window w;
        w.overlay->setShowVisual(showVisual);
        w.overlay->setAlarm(alarmOf(ringWithId("a"), chime));
        w.overlay->setAnimationValue(value);
        QCOMPARE(w.overlay->cardColor(), expected);
        QCOMPARE(w.cardPixel(), expected);
    }

    void animationRepeatsPerMode()
    {
        // Flash at 2 Hz: each colour for 250 ms, then again from the start.
        Window w;
        w.overlay->setAlarm(alarmOf(ringWithId("a")));
        QVERIFY(w.overlay->isAnimating());
        QCOMPARE(w.overlay->animationPeriodMs(), 500);
        auto flash = w.controller();
        for (auto [ms, colour] : QList<std::pair<int, QColor>>{
                 {0, Blue}, {249, Blue}, {250, Black}, {499, Black}, {500, Blue}, {760, Black}}) {
            flash->setCurrentTime(ms);
            QVERIFY2(w.overlay->cardColor() == colour, qPrintable(QString::number(ms)));
        }

        // Pulse at 1 Hz: 1000 ms from the first colour to the second and 1000 ms back.
        Window p;
        p.overlay->setAlarm(
            alarmOf(ringWithId("b"),
                    J("{'visual':{'mode':'pulse','hz':1,'colors':['#000000','#FFFFFF']}}")));
        auto pulse = p.controller();
        for (auto [ms, value] : QList<std::pair<int, qreal>>{
                 {0, 0.0}, {500, 0.5}, {1000, 1.0}, {1500, 0.5}, {2000, 0.0}, {2500, 0.5}}) {
            pulse->setCurrentTime(ms);
            QVERIFY2(qAbs(p.overlay->animationValue() - value) < 1e-9,
                     qPrintable(QString::number(ms)));
        }
        QCOMPARE(p.overlay->cardColor(), QColor(128, 128, 128));

        // Any other mode never starts: the first colour stays.
        Window o;
        o.overlay->setAlarm(
            alarmOf(ringWithId("c"), J("{'visual':{'mode':'strobe','colors':['#FF0000']}}")));
        QVERIFY(!o.overlay->isAnimating());
        QTest::qWait(30);
        QCOMPARE(o.overlay->cardColor(), Red);
    }

    void fastCardDrivesTheMarksArcs_data()
    {
        QTest::addColumn<QByteArray>("chime");
        QTest::addColumn<bool>("driven");
        // Whether the card's colour changes at all, and so has frames of its own.
        QTest::addColumn<bool>("cardFrames");
        QTest::newRow("flash 10 Hz") << J("{'visual':{'hz':10}}") << true << true;
        QTest::newRow("pulse 10 Hz")
            << J("{'visual':{'mode':'pulse','hz':10,'colors':['#000000','#FFFFFF']}}") << true
            << true;
        QTest::newRow("flash 2 Hz") << J("{'visual':{'hz':2}}") << false << true;
        QTest::newRow("flash 10 Hz, one colour twice")
            << J("{'visual':{'hz':10,'colors':['#FF0000','#FF0000']}}") << false << false;
        QTest::newRow("pulse 10 Hz, nearly one colour")
            << J("{'visual':{'mode':'pulse','hz':10,'colors':['#000000','#010101']}}") << false
            << true;
    }

    void fastCardDrivesTheMarksArcs()
    {
        QFETCH(QByteArray, chime);
        QFETCH(bool, driven);
        QFETCH(bool, cardFrames);
        Window w;
        w.overlay->setAlarm(alarmOf(ringWithId("a"), chime));
        QCOMPARE(w.overlay->isAnimating(), cardFrames);
        if (cardFrames) {
            // Its own timer changes the colour: two looks within a few periods.
            const QColor first = w.overlay->cardColor();
            QTRY_VERIFY_WITH_TIMEOUT(w.overlay->cardColor() != first, 10'000);
        }
        RingingMark *mark = w.overlay->findChild<RingingMark *>();
        auto ownFrames = mark->findChild<QTimer *>();
        QVERIFY(mark->isAnimating());
        QCOMPARE(mark->driven(), driven);
        QCOMPARE(ownFrames->isActive(), !driven);
        if (!driven)
            return;

        // Each new card colour moves the arcs on by the card's animation time since their last
        // move: 800 ms of flashing is half a wave period.
        auto card = w.controller();
        const int start = card->currentTime();
        const qreal from = mark->progress();
        for (int ms = 10; ms <= 800; ms += 10)
            card->setCurrentTime(start + ms);
        const qreal moved = std::fmod(mark->progress() - from + 1.0, 1.0);
        QVERIFY2(qAbs(moved - 0.5) < 0.04, qPrintable(QString::number(moved)));

        // Hidden, nothing moves; shown again by a slow chime, the arcs have frames of their own.
        w.page.hide();
        QVERIFY(!mark->isAnimating());
        QVERIFY(!ownFrames->isActive());
        w.page.show();
        w.overlay->setAlarm(alarmOf(ringWithId("b"), J("{'visual':{'hz':2}}")));
        QVERIFY(!mark->driven());
        QVERIFY(mark->isAnimating());
        QVERIFY(ownFrames->isActive());
    }

    void contrastAndMarkColour_data()
    {
        QTest::addColumn<QColor>("card");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("mark");
        const QColor dark = QColor::fromRgba(0xFF06101D);
        const QColor alarm = AppColors::dark().alarm;
        QTest::newRow("white card") << QColor(Qt::white) << dark << alarm;
        QTest::newRow("default blue") << Blue << QColor(Qt::white) << alarm;
        QTest::newRow("the alarm colour itself") << alarm << QColor(Qt::white) << QColor(Qt::white);
        // Just under a quarter of the full distance from the alarm colour: still too close.
        QTest::newRow("near the alarm colour") << QColor(0xF0, 0x45 + 110, 0x3F) << dark << dark;
        QTest::newRow("a quarter away") << QColor(0xF0, 0x45 + 111, 0x3F) << dark << alarm;
        // Luminance 0.45 is the turning point: grey 0xB3 is above, 0xB2 below.
        QTest::newRow("grey B3") << QColor(0xB3, 0xB3, 0xB3) << dark << alarm;
        QTest::newRow("grey B2") << QColor(0xB2, 0xB2, 0xB2) << QColor(Qt::white) << alarm;
    }

    void contrastAndMarkColour()
    {
        QFETCH(QColor, card);
        QFETCH(QColor, text);
        QFETCH(QColor, mark);
        const QColor contrast = CardAnimation::contrast(card);
        QCOMPARE(contrast, text);
        QCOMPARE(CardAnimation::markColour(card, contrast, AppColors::dark()), mark);
    }

    void cardDrawsTheRulesItComputes()
    {
        // A card in the alarm colour draws its mark and headline in white; a white card gets dark
        // text and the alarm-coloured mark.
        Window w;
        w.overlay->setAlarm(
            alarmOf(ringWithId("a"), J("{'visual':{'mode':'solid','colors':['#F0453F']}}")));
        QCOMPARE(w.overlay->markColor(), QColor(Qt::white));
        const QImage card = w.overlay->card()->grab().toImage();
        const QRect area = w.overlay->findChild<RingingMark *>()->area().toRect().translated(
            w.overlay->findChild<RingingMark *>()->mapTo(w.overlay->card(), QPoint(0, 0)));
        // Bottom of the triangle's band (grid 24, 44.5 at 1.5 px per unit).
        QCOMPARE(card.pixelColor(area.topLeft() + QPoint(36, 66)), QColor(Qt::white));

        w.overlay->setAlarm(
            alarmOf(ringWithId("b"), J("{'visual':{'mode':'solid','colors':['#FFFFFF']}}")));
        QCOMPARE(w.overlay->textColor(), QColor::fromRgba(0xFF06101D));
        const QImage white = w.overlay->card()->grab().toImage();
        QCOMPARE(white.pixelColor(area.topLeft() + QPoint(36, 66)), AppColors::dark().alarm);
        // The button is filled with the text colour.
        const QRect button = inCard(test::named<QPushButton>(*w.overlay, u"Acknowledge"_s));
        QCOMPARE(white.pixelColor(button.left() + 12, button.center().y()),
                 QColor::fromRgba(0xFF06101D));
    }

    void cardLayout()
    {
        Window wide;
        wide.overlay->setAlarm(alarmOf(ringWithId("a")));
        QTRY_COMPARE(wide.cardSizes.size(), 1);
        const QRect card = wide.overlay->card()->geometry();
        QCOMPARE(card.width(), 420);
        QCOMPARE(wide.cardSizes.first(), QSizeF(card.size()));
        QCOMPARE(wide.overlay->card()->mapTo(wide.overlay, QPoint(0, 0)).x(), (800 - 420) / 2);
        // The mark's area is centred, 32 below the card's top; the button spans the inner width.
        const QRectF area = wide.overlay->findChild<RingingMark *>()->area().translated(
            wide.overlay->findChild<RingingMark *>()->mapTo(wide.overlay->card(), QPoint(0, 0)));
        QCOMPARE(area, QRectF((420 - 126) / 2, 32, 126, 72));
        const QRect button = inCard(test::named<QPushButton>(*wide.overlay, u"Acknowledge"_s));
        QCOMPARE(button.left(), 28);
        QCOMPARE(button.width(), 420 - 56);
        QCOMPARE(card.height() - button.bottom() - 1, 24);

        Window narrow(QSize(400, 900));
        narrow.overlay->setAlarm(alarmOf(ringWithId("a")));
        QCOMPARE(narrow.overlay->card()->width(), 400 - 48);
        QCOMPARE(narrow.overlay->card()->mapTo(narrow.overlay, QPoint(0, 0)).x(), 24);
    }

    void measuresOncePerAlarm()
    {
        Window w;
        w.overlay->setAlarm(alarmOf(ringWithId("a")));
        QTRY_COMPARE(w.cardSizes.size(), 1);
        // The same alert again (or a visual switch) is not a new card.
        w.overlay->setAlarm(alarmOf(ringWithId("a")));
        w.overlay->setShowVisual(false);
        QTest::qWait(20);
        QCOMPARE(w.cardSizes.size(), 1);
        // A new alert with two more lines of text is measured anew, with its own height.
        w.overlay->setAlarm(
            alarmOf(J("{'t':'ring','id':'b','chime':'door','title':'Front door','body':'Bell',"
                      "'vars':{'a':'1','b':'2'}}")));
        QTRY_COMPARE(w.cardSizes.size(), 2);
        QVERIFY(w.cardSizes[1].height() > w.cardSizes[0].height());
        QCOMPARE(w.cardSizes[1], QSizeF(w.overlay->card()->size()));
    }

    void provenanceLine_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<bool>("pill");
        QTest::newRow("slug only") << QByteArray() << u"door"_s << QString() << false;
        QTest::newRow("source name, then slug") << QByteArray(J(",'source_name':' Porch camera '"))
                                                << u"Porch camera"_s << u"door"_s << false;
        QTest::newRow("replay") << QByteArray(J(",'replay':true")) << u"door"_s << QString()
                                << true;
        QTest::newRow("named replay") << QByteArray(J(",'source_name':'Porch','replay':true"))
                                      << u"Porch"_s << u"door"_s << true;
        QTest::newRow("replay must be the literal true")
            << QByteArray(J(",'replay':'true'")) << u"door"_s << QString() << false;
    }

    void provenanceLine()
    {
        QFETCH(QByteArray, extra);
        QFETCH(QString, source);
        QFETCH(QString, slug);
        QFETCH(bool, pill);
        Window w;
        w.overlay->setAlarm(
            alarmOf(J("{'t':'ring','id':'a','chime':'door','title':'Front door'") + extra + "}"));
        QCOMPARE(w.overlay->sourceText(), source);
        QCOMPARE(w.overlay->slugText(), slug);
        QCOMPARE(w.overlay->showsMissedPill(), pill);
    }

    void contentShowsHeadlineDetailAndSixChips()
    {
        Window w;
        w.overlay->setAlarm(
            alarmOf(J("{'t':'ring','id':'a','chime':'deploy','title':'Deploy failed',"
                      "'vars':{'zone':'B2','room':7,'armed':true,'note':null,'region':'eu',"
                      "'branch':'main','aa':'not shown','ab':'not shown'}}"),
                    J("{'notify':{'body':'{{vars.region}} / {{vars.branch}}'}}")));
        QCOMPARE(w.overlay->headlineText(), u"Deploy failed"_s);
        QCOMPARE(w.overlay->detailText(), u"eu / main"_s);
        // The first six in the frame's order, not sorted by name.
        QCOMPARE(shownChips(w.overlay),
                 (QStringList{u"zone: B2"_s, u"room: 7"_s, u"armed: true"_s, u"note: "_s,
                              u"region: eu"_s, u"branch: main"_s}));
        auto chips = w.overlay->card()->findChild<QWidget *>(u"chips"_s);
        QVERIFY(chips);
        QVERIFY(QFontInfo(chips->font()).fixedPitch());

        // No body, no vars: the headline stands alone, and the card is shorter by both gaps.
        const int withAll = w.overlay->card()->height();
        w.overlay->setAlarm(alarmOf(J("{'t':'ring','id':'b','chime':'slug-only'}"),
                                    J("{'visual':{'text':'{{vars.none}}'}}")));
        QCOMPARE(w.overlay->headlineText(), u"slug-only"_s);
        QCOMPARE(w.overlay->detailText(), QString());
        QCOMPARE(shownChips(w.overlay), QStringList());
        QTRY_VERIFY(w.overlay->card()->height() < withAll);
    }

    // Megabytes of title, body or vars once held the event loop for minutes while the card laid
    // them out: the card shows the start of each text.
    void hugeTextsAreCutOnTheCard()
    {
        Window w;
        const QByteArray huge(1 << 20, 'x');
        w.overlay->setAlarm(alarmOf("{\"t\":\"ring\",\"id\":\"a\",\"chime\":\"door\",\"title\":\"" +
                                        huge + "\",\"vars\":{\"v\":\"" + huge + "\"}}",
                                    J("{'notify':{'body':'{{title}}{{title}}'}}")));
        for (const QString &text :
             {w.overlay->headlineText(), w.overlay->detailText(), shownChips(w.overlay).value(0)}) {
            QCOMPARE(text.size(), kShownTextChars);
            QVERIFY(text.endsWith(QChar(0x2026)));
        }
    }

    void acknowledgeByKeyOrClick_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void acknowledgeByKeyOrClick()
    {
        QFETCH(int, key);
        test::FakeClock clock;
        test::LogCapture log;
        Window w;
        w.behind->setFocus();
        QApplication::setActiveWindow(&w.page);
        QVERIFY(QTest::qWaitForWindowActive(&w.page));
        w.overlay->setAlarm(alarmOf(ringWithId("a"), J("{'notify':{'requireAck':true}}")));
        QCOMPARE(QApplication::focusWidget(),
                 test::named<QPushButton>(*w.overlay, u"Acknowledge"_s));
        // Tab does not wander off to the screen behind the card.
        QTest::keyClick(w.page.windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(),
                 test::named<QPushButton>(*w.overlay, u"Acknowledge"_s));
        w.seen(log, clock, "a");
        QTest::keyClick(w.page.windowHandle(), Qt::Key(key));
        QCOMPARE(w.dismissals, QList<bool>{true});

        QTest::mouseClick(test::named<QPushButton>(*w.overlay, u"Acknowledge"_s), Qt::LeftButton);
        QCOMPARE(w.dismissals, (QList<bool>{true, true}));
    }

    // Where Qt's focus went astray (a window with no focus widget, or keys delivered to the window
    // itself), the keys that acknowledge still reach the card, and Tab brings the focus back.
    void keysThatMissTheButtonStillAcknowledge()
    {
        QFETCH(int, key);
        test::FakeClock clock;
        test::LogCapture log;
        Window w;
        QApplication::setActiveWindow(&w.page);
        QVERIFY(QTest::qWaitForWindowActive(&w.page));
        w.overlay->setAlarm(alarmOf(ringWithId("a"), J("{'notify':{'requireAck':true}}")));
        w.seen(log, clock, "a");
        test::named<QPushButton>(*w.overlay, u"Acknowledge"_s)->clearFocus();
        QTest::keyClick(&w.page, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(),
                 test::named<QPushButton>(*w.overlay, u"Acknowledge"_s));
        QVERIFY(w.dismissals.isEmpty());
        QTest::keyClick(&w.page, Qt::Key(key));
        QCOMPARE(w.dismissals, QList<bool>{true});

        // No card, no claim on the window's keys.
        w.overlay->clearAlarm();
        QTest::keyClick(&w.page, Qt::Key(key));
        QCOMPARE(w.dismissals, QList<bool>{true});
    }
    void keysThatMissTheButtonStillAcknowledge_data() { acknowledgeByKeyOrClick_data(); }

    // The window comes forward while the person types somewhere else: a key pressed as the card
    // appears, or one held down from before it (its auto-repeats), is not an answer. Keys count
    // from 750 ms after the card was first painted; a click counts at once.
    void keysCountOnlyOnceTheCardHasBeenSeen_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("acknowledges");
        for (const auto &[key, name] :
             {std::pair{int(Qt::Key_Return), "Return"}, std::pair{int(Qt::Key_Space), "Space"}}) {
            const QByteArray n(name);
            QTest::newRow(n + " at 0 ms") << key << 0 << false << false;
            QTest::newRow(n + " at 300 ms") << key << 300 << false << false;
            QTest::newRow(n + " at 749 ms") << key << 749 << false << false;
            QTest::newRow(n + " at 800 ms") << key << 800 << false << true;
            QTest::newRow(n + " held, repeating at 800 ms") << key << 800 << true << false;
        }
    }

    void keysCountOnlyOnceTheCardHasBeenSeen()
    {
        QFETCH(int, key);
        QFETCH(int, afterMs);
        QFETCH(bool, autoRepeat);
        QFETCH(bool, acknowledges);
        test::FakeClock clock;
        test::LogCapture log;
        Window w;
        w.behind->setFocus();
        QApplication::setActiveWindow(&w.page);
        QVERIFY(QTest::qWaitForWindowActive(&w.page));
        w.overlay->setAlarm(alarmOf(ringWithId("a"), J("{'notify':{'requireAck':true}}")));
        QTRY_VERIFY(log.contains(u"card painted a"_s));
        clock.advance(afterMs);
        // Through the focused button, and straight to the window (a key that missed the button).
        for (QWidget *to : {QApplication::focusWidget(), static_cast<QWidget *>(&w.page)}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
            QApplication::sendEvent(to, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
            QApplication::sendEvent(to, &release);
            if (autoRepeat) { // the key is let go at last
                QKeyEvent last(QEvent::KeyRelease, key, Qt::NoModifier);
                QApplication::sendEvent(to, &last);
            }
        }
        QCOMPARE(w.dismissals, acknowledges ? (QList<bool>{true, true}) : QList<bool>());
        QVERIFY(w.behind->text().isEmpty());

        w.dismissals.clear();
        QTest::mouseClick(test::named<QPushButton>(*w.overlay, u"Acknowledge"_s), Qt::LeftButton);
        QCOMPARE(w.dismissals, QList<bool>{true});
    }

    void autoDismissInVirtualTime_data()
    {
        QTest::addColumn<QByteArray>("chime");
        QTest::addColumn<int>("dismissAtMs"); // -1: never
        QTest::newRow("default 4 s") << QByteArray("{}") << 4000;
        QTest::newRow("1.5 s") << QByteArray(J("{'visual':{'durationMs':1500}}")) << 1500;
        QTest::newRow("requireAck stays") << QByteArray(J("{'notify':{'requireAck':true}}")) << -1;
        QTest::newRow("visuals off still end")
            << QByteArray(J("{'visual':{'mode':'none'}}")) << 4000;
    }

    void autoDismissInVirtualTime()
    {
        QFETCH(QByteArray, chime);
        QFETCH(int, dismissAtMs);
        test::FakeClock clock;
        Window w;
        w.overlay->setAlarm(alarmOf(ringWithId("a"), chime));
        if (dismissAtMs < 0) {
            clock.advance(600'000);
            QVERIFY(w.dismissals.isEmpty());
            test::named<QPushButton>(*w.overlay, u"Acknowledge"_s)->click();
            QCOMPARE(w.dismissals, QList<bool>{true});
            return;
        }
        clock.advance(dismissAtMs - 1);
        QVERIFY(w.dismissals.isEmpty());
        clock.advance(1);
        QCOMPARE(w.dismissals, QList<bool>{false});
        clock.advance(60'000);
        QCOMPARE(w.dismissals, QList<bool>{false});
    }

    void newAlertRestartsItsOwnTimerAndAnimation()
    {
        test::FakeClock clock;
        Window w;
        w.overlay->setAlarm(alarmOf(ringWithId("a"), J("{'visual':{'mode':'solid'}}")));
        QVERIFY(!w.overlay->isAnimating());
        clock.advance(3000);
        // A different alert replaces the card 3 s in: it gets its full 4 s and its own flashing.
        w.overlay->setAlarm(alarmOf(ringWithId("b"), J("{'visual':{'hz':10}}")));
        QVERIFY(w.overlay->isAnimating());
        QCOMPARE(w.overlay->animationPeriodMs(), 100);
        clock.advance(3999);
        QVERIFY(w.dismissals.isEmpty());
        clock.advance(1);
        QCOMPARE(w.dismissals, QList<bool>{false});

        // An alarm that needs acknowledging, shown when the timer of an earlier one ends, stays.
        w.dismissals.clear();
        w.overlay->setAlarm(alarmOf(ringWithId("c")));
        clock.advance(2000);
        w.overlay->setAlarm(alarmOf(ringWithId("c"), J("{'notify':{'requireAck':true}}")));
        clock.advance(10'000);
        QVERIFY(w.dismissals.isEmpty());
    }

    void costsNothingWhenNotShown()
    {
        test::FakeClock clock;
        Window w;
        QVERIFY(w.overlay->isHidden());
        QCOMPARE(clock.pendingTimers(), 0);
        QVERIFY(w.wakeLock.calls.isEmpty());

        w.overlay->setAlarm(alarmOf(ringWithId("a")));
        QVERIFY(w.overlay->isVisible());
        QVERIFY(w.overlay->isAnimating());
        QVERIFY(w.overlay->findChild<RingingMark *>()->isAnimating());
        QCOMPARE(w.wakeLock.calls, QStringList{u"acquire An alarm is showing"_s});

        // The window goes to the tray with the card up: nothing moves, the screen may sleep.
        w.page.hide();
        QVERIFY(!w.overlay->isAnimating());
        QVERIFY(!w.overlay->findChild<RingingMark *>()->isAnimating());
        QVERIFY(!w.wakeLock.isHeld());
        w.page.show();
        QVERIFY(w.overlay->isAnimating());
        QVERIFY(w.wakeLock.isHeld());

        w.overlay->clearAlarm();
        QVERIFY(w.overlay->isHidden());
        QVERIFY(!w.overlay->isAnimating());
        QVERIFY(!w.overlay->findChild<RingingMark *>()->isAnimating());
        QCOMPARE(clock.pendingTimers(), 0);
        QCOMPARE(w.wakeLock.calls.last(), u"release"_s);
        QVERIFY(!w.wakeLock.isHeld());
    }

    void visualsOffKeepTheCardStill()
    {
        Window w;
        w.overlay->setShowVisual(false);
        w.overlay->setAlarm(alarmOf(ringWithId("a")));
        QVERIFY(!w.overlay->isAnimating());
        QVERIFY(!w.overlay->findChild<RingingMark *>()->animate());
        QVERIFY(!w.overlay->findChild<RingingMark *>()->isAnimating());
        QCOMPARE(w.cardPixel(), DarkBg);
        test::named<QPushButton>(*w.overlay, u"Acknowledge"_s)->click();
        QCOMPARE(w.dismissals, QList<bool>{true});

        w.overlay->setShowVisual(true);
        QVERIFY(w.overlay->isAnimating());
        QVERIFY(w.overlay->findChild<RingingMark *>()->isAnimating());
    }

    void backdropDimsTheWindow()
    {
        Window w;
        w.overlay->setAlarm(alarmOf(ringWithId("a")));
        QCOMPARE(w.overlay->geometry(), w.page.rect());
        w.page.resize(900, 700);
        QCOMPARE(w.overlay->geometry(), QRect(0, 0, 900, 700));
        // bg at 82% over the page's own bg is bg again; over white it is 82% of the way there.
        QWidget white;
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::white);
        white.setPalette(palette);
        white.setAutoFillBackground(true);
        AlarmOverlay over(&white);
        white.resize(600, 500);
        white.show();
        over.setAlarm(alarmOf(ringWithId("a")));
        const QColor corner = white.grab().toImage().pixelColor(2, 2);
        const QColor bg = AppTheme::c(&over).bg;
        QVERIFY2(qAbs(corner.red() - qRound(0.82 * bg.red() + 0.18 * 255)) <= 1,
                 qPrintable(corner.name()));
        QVERIFY2(qAbs(corner.blue() - qRound(0.82 * bg.blue() + 0.18 * 255)) <= 1,
                 qPrintable(corner.name()));
    }

    void screenSaverIsInhibitedAndReleased()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("no session bus");
        FakeScreenSaver saver;
        QVERIFY(bus.registerObject(u"/org/freedesktop/ScreenSaver"_s, &saver,
                                   QDBusConnection::ExportAllSlots));
        if (!bus.registerService(u"org.freedesktop.ScreenSaver"_s))
            QSKIP("this desktop has a screen saver service");

        ScreenSaverWakeLock lock;
        lock.acquire(u"An alarm is showing"_s);
        lock.acquire(u"An alarm is showing"_s); // held already: no second request
        QTRY_COMPARE(saver.calls, QStringList{u"Inhibit Tallowin / An alarm is showing"_s});
        lock.release();
        QTRY_COMPARE(saver.calls.size(), 2);
        QCOMPARE(saver.calls[1], u"UnInhibit 42"_s);

        // Released before the answer came: the cookie is handed back as soon as it arrives.
        saver.calls.clear();
        lock.acquire(u"An alarm is showing"_s);
        lock.release();
        QTRY_COMPARE(saver.calls,
                     (QStringList{u"Inhibit Tallowin / An alarm is showing"_s, u"UnInhibit 42"_s}));
        QVERIFY(!lock.isHeld());
        bus.unregisterService(u"org.freedesktop.ScreenSaver"_s);
        bus.unregisterObject(u"/org/freedesktop/ScreenSaver"_s);
    }

    void missingScreenSaverServiceIsOneLogLine()
    {
        // No session bus, or one without the service: the lock is noted once and otherwise
        // ignored.
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected() && bus.interface() &&
            bus.interface()->isServiceRegistered(u"org.freedesktop.ScreenSaver"_s))
            QSKIP("this desktop has a screen saver service");
        test::LogCapture log;
        ScreenSaverWakeLock lock;
        lock.acquire(u"An alarm is showing"_s);
        QTRY_COMPARE(log.startingWith(u"screen wake lock unavailable: "_s).size(), 1);
        lock.release();
        lock.acquire(u"An alarm is showing"_s);
        QTest::qWait(200);
        lock.release();
        QCOMPARE(log.startingWith(u"screen wake lock unavailable: "_s).size(), 1);
        QVERIFY(!lock.isHeld());
    }
};

QTEST_MAIN(TestAlarmOverlay)
#include "tst_alarm_overlay.moc"
