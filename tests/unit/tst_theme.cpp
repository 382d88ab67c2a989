/*
 * Checks the colours, palettes and style sheets built for the light and dark looks, the blending
 * between them, and how a look reaches widgets and the application. The later tests share the
 * single AppTheme instance and qApp, and Qt Test runs the slots in the order they are declared.
 * That order counts: the fallback to dark is tested before anything is applied, the wait for the
 * first window before any window is shown, and the blend once the application is styled.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace tallowin;

class TestTheme : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void looksCarryTheirColourSets()
    {
        const AppLook light = buildTheme(Brightness::light);
        QCOMPARE(light.colors.bg.rgba(), 0xFFF4F6F9u);
        QCOMPARE(light.colors.surface.rgba(), 0xFFFFFFFFu);
        QCOMPARE(light.colors.border.rgba(), 0xFFD6DDE5u);
        QCOMPARE(light.palette.color(QPalette::Window).rgba(), 0xFFF4F6F9u);
        // The sheet spells the surface and border colours checked above as lower-case hex without
        // alpha.
        QVERIFY(light.styleSheet.contains(u"background: #ffffff; border: 1px solid #d6dde5; "
                                          u"border-radius: 10px;"));

        const AppLook dark = buildTheme(Brightness::dark);
        QCOMPARE(dark.colors.alarm.rgba(), 0xFFF0453Fu);
        // Text fields in the dark look are filled with the page background, not the card colour.
        QCOMPARE(dark.palette.color(QPalette::Base).rgba(), 0xFF0B0F14u);
        QCOMPARE(light.palette.color(QPalette::Base).rgba(), 0xFFFFFFFFu);
        QVERIFY(!dark.styleSheet.contains(u'@')); // every placeholder was filled in
    }

    void lerpBlendsEveryChannel()
    {
        const AppColors &d = AppColors::dark();
        const AppColors &l = AppColors::light();
        // Both ends must be exact, with no rounding drift, and a null target leaves the colours as
        // they are.
        QVERIFY(d.lerp(&l, 0) == d);
        QVERIFY(d.lerp(&l, 1) == l);
        QVERIFY(d.lerp(nullptr, 0.5) == d);
        const AppColors half = d.lerp(&l, 0.5);
        // 0x0B..0xF4 -> 0x80 (rounded), 0x0F..0xF6 -> 0x83, 0x14..0xF9 -> 0x87
        QCOMPARE(half.bg, QColor(0x80, 0x83, 0x87));
        QCOMPARE(half.onAccent, QColor(0x83, 0x88, 0x8E));
    }

    void colourLookupFallsBackToDark()
    {
        QWidget root;
        auto field = new QLineEdit(&root);
        QVERIFY(AppTheme::c(field) == AppColors::dark()); // nothing applied anywhere yet
        AppTheme::applyTo(&root, Brightness::light);
        // The look was applied to the root, so the field finds it through its parent.
        QVERIFY(AppTheme::c(field) == AppColors::light());
        QVERIFY(AppTheme::c(nullptr) == AppColors::dark());
    }

    void applicationLookWaitsForTheFirstWindow()
    {
        AppTheme &theme = AppTheme::instance();
        theme.apply(Brightness::light);
        QVERIFY(AppTheme::c() == AppColors::light());
        // Only made, not shown: a program waiting in the tray keeps the platform's look.
        QWidget window;
        // Gives any queued styling the chance to run, so the checks below do not pass merely
        // because it was still pending.
        QCoreApplication::processEvents();
        QVERIFY(!theme.styledApplication());
        QVERIFY(qApp->styleSheet().isEmpty());
        QVERIFY(qApp->palette().color(QPalette::Window).rgba() != 0xFFF4F6F9u);
        window.show();
        // No events are processed after show, so the styling has to happen within that call.
        QVERIFY(theme.styledApplication());
        QCOMPARE(qApp->palette().color(QPalette::Window).rgba(), 0xFFF4F6F9u);
        QCOMPARE(qApp->styleSheet(), buildTheme(Brightness::light).styleSheet);
    }

    void switchingLooksBlendsOver200ms()
    {
        AppTheme &theme = AppTheme::instance();
        theme.apply(Brightness::dark);
        QVERIFY(AppTheme::c() == AppColors::dark());
        theme.switchTo(Brightness::light);
        // The brightness names the target at once, while the colours are still on their way.
        QCOMPARE(theme.brightness(), Brightness::light);
        // About 60 of 200 ms, so the colours should lie strictly between both sets.
        QTest::qWait(60);
        const AppColors mid = AppTheme::c();
        QVERIFY(!(mid == AppColors::dark()) && !(mid == AppColors::light()));
        QTRY_VERIFY_WITH_TIMEOUT(AppTheme::c() == AppColors::light(), 1000);
        QCOMPARE(qApp->palette().color(QPalette::Window).rgba(), 0xFFF4F6F9u);
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
