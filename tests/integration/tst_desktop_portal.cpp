/*
 * Runs the desktop appearance code against a fake settings portal on a private D-Bus bus, so the
 * real desktop's setting plays no part. In each test the portal and the appearance object get
 * their own connections, the portal sends values, and the test waits in the event loop for the
 * matching scheme or theme. The early tests check the appearance object alone, the last two the
 * application theme built on it. They share the process-wide theme and palette, so the platform's
 * look is recorded before the first test.
 */
#include "fake_portal.h"
#include "log_capture.h"
#include "private_bus.h"

#include "platform/linux/portal_appearance.h"
#include "shell/obrin_app.h"
#include "ui/theme.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace tallowin;
using namespace Qt::StringLiterals;

// Lets the enum travel in a QVariant, which the test table and the recorded signal arguments both
// rely on.
Q_DECLARE_METATYPE(tallowin::ColourScheme)

namespace {

Brightness lightnessOf(const QPalette &palette)
{
    // A lightness of exactly 0.5 counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Brightness::dark
                                                              : Brightness::light;
}

} // namespace

class TestDesktopPortal : public QObject {
    Q_OBJECT

    // The platform's own look, before anything here styles the application.
    Brightness _platformLook = Brightness::light;

private Q_SLOTS:
    void initTestCase() { _platformLook = lightnessOf(QGuiApplication::palette()); }

    // First here: the program's first subscription to the portal's signal is the one that must
    // work, and a portal may start (or start again) after the program.
    void followsAPortalThatStartsLater()
    {
        test::PrivateBus bus;
        if (!bus.start())
            QSKIP("no dbus-daemon here");
        test::LogCapture log;
        // Built while no portal is on the bus, so its subscription has to outlast the wait for
        // one.
        PortalAppearance appearance(bus.connect(u"app"_s));
        QSignalSpy told(&appearance, &DesktopAppearance::colourSchemeChanged);
        test::FakePortal portal(bus.connect(u"portal"_s), 0);
        QVERIFY(portal.registered());
        portal.change(1);
        QTRY_COMPARE(appearance.colourScheme(), ColourScheme::dark);
        // The portal starts at 0, so only the step to 1 may be told; a signal for the starting
        // value would make this 2.
        QCOMPARE(told.size(), 1);
        QCOMPARE(log.lines(), QStringList{});
    }

    void readsTheDesktopsColourScheme_data()
    {
        QTest::addColumn<uint>("value");
        QTest::addColumn<bool>("readOne");
        QTest::addColumn<ColourScheme>("expected");
        QTest::newRow("prefer dark") << 1u << true << ColourScheme::dark;
        QTest::newRow("prefer light") << 2u << true << ColourScheme::light;
        // Older portals have only Read, which wraps the value in a second variant.
        QTest::newRow("prefer dark, no ReadOne") << 1u << false << ColourScheme::dark;
        QTest::newRow("prefer light, no ReadOne") << 2u << false << ColourScheme::light;
    }
    void readsTheDesktopsColourScheme()
    {
        QFETCH(uint, value);
        QFETCH(bool, readOne);
        QFETCH(ColourScheme, expected);
        test::PrivateBus bus;
        if (!bus.start())
            QSKIP("no dbus-daemon here");
        test::FakePortal portal(bus.connect(u"portal"_s), value, readOne);
        QVERIFY(portal.registered());
        PortalAppearance appearance(bus.connect(u"app"_s));
        // Attached after the constructor has run, so the count of 1 below holds only if the first
        // answer arrives later, through the event loop.
        QSignalSpy told(&appearance, &DesktopAppearance::colourSchemeChanged);
        QTRY_COMPARE(appearance.colourScheme(), expected);
        QCOMPARE(told.size(), 1);
        // Pins the cost as well as the result: an extra query fails here even when the scheme is
        // right.
        QCOMPARE(portal.reads, readOne ? 1 : 2);
    }

    // Each change the user makes on the desktop is told once; other settings are not the scheme.
    void followsTheDesktopsChanges()
    {
        test::PrivateBus bus;
        if (!bus.start())
            QSKIP("no dbus-daemon here");
        test::FakePortal portal(bus.connect(u"portal"_s), 1);
        QVERIFY(portal.registered());
        PortalAppearance appearance(bus.connect(u"app"_s));
        QSignalSpy told(&appearance, &DesktopAppearance::colourSchemeChanged);
        // The starting value must be in before the changes begin, or the first read could return a
        // later one and upset the sequence.
        QTRY_COMPARE(told.size(), 1);

        // Right key, wrong namespace; the contrast change below is the reverse. Both carry 2, so
        // either one taken for the scheme would add a stray light to the list.
        portal.changeOther(u"org.gnome.desktop.interface"_s, u"color-scheme"_s, 2u);
        portal.change(0);
        // A repeat of the current value must not be told again.
        portal.change(0);
        portal.change(2);
        portal.change(1);
        portal.changeOther(u"org.freedesktop.appearance"_s, u"contrast"_s, 2u);
        portal.change(0);
        // One for the starting 1, then one each for 0, 2, 1 and 0, with the repeated 0 dropped.
        // The closing 0 also acts as a marker: messages from one sender arrive in order, so the
        // ignored ones have been handled by then.
        QTRY_COMPARE(told.size(), 5);
        QList<ColourScheme> schemes;
        for (const QList<QVariant> &signal : std::as_const(told))
            schemes << signal.constFirst().value<ColourScheme>();
        QCOMPARE(schemes, (QList<ColourScheme>{ColourScheme::dark, ColourScheme::noPreference,
                                               ColourScheme::light, ColourScheme::dark,
                                               ColourScheme::noPreference}));
        QCOMPARE(appearance.colourScheme(), ColourScheme::noPreference);
    }

    // The app in "Match device" takes the desktop's look and switches with it, without a restart.
    void matchDeviceFollowsTheDesktopLive()
    {
        test::PrivateBus bus;
        if (!bus.start())
            QSKIP("no dbus-daemon here");
        test::FakePortal portal(bus.connect(u"portal"_s), 1);
        QVERIFY(portal.registered());
        PortalAppearance appearance(bus.connect(u"app"_s));
        DesktopAppearance::setInstance(&appearance);
        // Locals are destroyed in reverse order: the app goes first, then this guard clears the
        // instance, and only then does the appearance object it pointed to go.
        const auto restore = qScopeGuard([] { DesktopAppearance::setInstance(nullptr); });

        ObrinApp app;
        // The rest of the test depends on this mode being the default, since nothing here selects
        // it.
        QCOMPARE(app.themeMode(), ThemeMode::system);
        app.resize(400, 300);
        app.show();
        QTRY_COMPARE(AppTheme::instance().brightness(), Brightness::dark);
        QTRY_VERIFY(AppTheme::c() == AppColors::dark());
        QCOMPARE(lightnessOf(QGuiApplication::palette()), Brightness::dark);

        portal.change(2);
        QTRY_COMPARE(AppTheme::instance().brightness(), Brightness::light);
        QTRY_VERIFY(AppTheme::c() == AppColors::light());
        QCOMPARE(lightnessOf(QGuiApplication::palette()), Brightness::light);

        // No preference: the platform's own look.
        portal.change(1);
        // Going through dark first makes the last step visible on a light platform, where a direct
        // move from light to no preference would change nothing.
        QTRY_COMPARE(AppTheme::instance().brightness(), Brightness::dark);
        portal.change(0);
        QTRY_COMPARE(AppTheme::instance().brightness(), _platformLook);
    }

    // Without a portal, "Match device" is the platform's palette as it was before the app set its
    // own: not the look last chosen.
    void withoutAPortalThePlatformsPaletteDecides()
    {
        test::PrivateBus bus;
        if (!bus.start())
            QSKIP("no dbus-daemon here");
        PortalAppearance appearance(bus.connect(u"app"_s));
        DesktopAppearance::setInstance(&appearance);
        const auto restore = qScopeGuard([] { DesktopAppearance::setInstance(nullptr); });

        QWidget window;
        window.resize(200, 100);
        window.show();
        // The opposite of the platform's look, so the two can't be confused: on a light platform
        // the palette turns dark while the system brightness must still say light.
        const Brightness chosen =
            _platformLook == Brightness::light ? Brightness::dark : Brightness::light;
        AppTheme::instance().apply(chosen);
        // Until the palette has really changed, the next check would pass even if it just read the
        // current palette.
        QTRY_COMPARE(lightnessOf(QGuiApplication::palette()), chosen);
        QCOMPARE(AppTheme::systemBrightness(), _platformLook);
    }
};

// Runs the slots in the order they are declared, which is what keeps the late-starting portal test
// first.
QTEST_MAIN(TestDesktopPortal)
#include "tst_desktop_portal.moc"
