/*
 * Checks how a settings record is read from JSON, written back as text, copied with changes and
 * asked whether it is muted. The tests are table-driven: a _data slot fills the rows and the slot
 * of the same name runs once per row. Reading forgives missing, null and out-of-range values, but
 * a number of the wrong type discards the whole record. The mute test installs a fake clock and
 * hands its time to the record, so no result depends on the real time.
 */
#include "fake_clock.h"

#include "models/device_settings.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace tallowin;

namespace {

// Text that does not parse gives an empty object here, not an error, so a typo in a row's JSON
// reads as the default record.
DeviceSettings parsed(const char *json)
{
    return DeviceSettings::fromJson(QJsonDocument::fromJson(json).object());
}

} // namespace

class TestDeviceSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("visual");
        QTest::addColumn<bool>("vibration");
        QTest::addColumn<int>("checkIn");
        QTest::addColumn<qint64>("mutedUntil");

        QTest::newRow("empty object: defaults")
            << QByteArray("{}") << 1.0 << true << true << true << 60 << qint64(0);
        // 1.7 is cut to 1.0 and 5 is raised to 15, the shortest interval.
        QTest::newRow("clamped volume and interval, string flag stays on")
            << QByteArray(R"({"check_in_seconds":5,"master_volume":1.7,"audio_enabled":"no"})")
            << 1.0 << true << true << true << 15 << qint64(0);
        // Each value differs from its default, so a key that was not read would show.
        QTest::newRow("every field")
            << QByteArray(
                   R"({"master_volume":0.25,"audio_enabled":false,"visual_enabled":false,)"
                   R"("vibration_enabled":false,"check_in_seconds":120,"muted_until_ms":1700000000000})")
            << 0.25 << false << false << false << 120 << qint64(1'700'000'000'000);
        QTest::newRow("negative volume, interval above the range")
            << QByteArray(R"({"master_volume":-0.5,"check_in_seconds":4000})") << 0.0 << true
            << true << true << 3600 << qint64(0);
        // 59.9 becomes 59, not 60, and -2.7 becomes -2, not -3. A negative deadline is kept, not
        // raised to 0.
        QTest::newRow("numbers truncated toward zero")
            << QByteArray(R"({"check_in_seconds":59.9,"muted_until_ms":-2.7})") << 1.0 << true
            << true << true << 59 << qint64(-2);
        QTest::newRow("nulls take the defaults")
            << QByteArray(
                   R"({"master_volume":null,"check_in_seconds":null,"muted_until_ms":null,"audio_enabled":null})")
            << 1.0 << true << true << true << 60 << qint64(0);
        QTest::newRow("only the literal false turns an output off")
            << QByteArray(R"({"audio_enabled":0,"visual_enabled":"false","vibration_enabled":[]})")
            << 1.0 << true << true << true << 60 << qint64(0);
        // 1e300 fits neither integer type, and C++ leaves such a conversion undefined, so the
        // bound has to be applied before the cast.
        QTest::newRow("huge numbers saturate")
            << QByteArray(R"({"check_in_seconds":1e300,"muted_until_ms":1e300})") << 1.0 << true
            << true << true << 3600 << std::numeric_limits<qint64>::max();
        QTest::newRow("hugely negative interval") << QByteArray(R"({"check_in_seconds":-1e300})")
                                                  << 1.0 << true << true << true << 15 << qint64(0);
        // The valid volume 0.3 and the audio flag are dropped too. Null, or a flag of the wrong
        // type, does not have this effect.
        QTest::newRow("wrong type of interval: whole default record")
            << QByteArray(R"({"master_volume":0.3,"audio_enabled":false,"check_in_seconds":"60"})")
            << 1.0 << true << true << true << 60 << qint64(0);
        QTest::newRow("wrong type of volume: whole default record")
            << QByteArray(R"({"master_volume":"0.5","check_in_seconds":30})") << 1.0 << true << true
            << true << 60 << qint64(0);
        QTest::newRow("wrong type of mute deadline: whole default record")
            << QByteArray(R"({"visual_enabled":false,"muted_until_ms":true})") << 1.0 << true
            << true << true << 60 << qint64(0);
    }
    void fromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(double, volume);
        QFETCH(bool, audio);
        QFETCH(bool, visual);
        QFETCH(bool, vibration);
        QFETCH(int, checkIn);
        QFETCH(qint64, mutedUntil);
        const DeviceSettings settings = parsed(json.constData());
        // QCOMPARE allows doubles a small relative difference; against 0.0 that leaves no room, so
        // a clamped volume must be exactly zero.
        QCOMPARE(settings.masterVolume(), volume);
        QCOMPARE(settings.audioEnabled(), audio);
        QCOMPARE(settings.visualEnabled(), visual);
        QCOMPARE(settings.vibrationEnabled(), vibration);
        QCOMPARE(settings.checkInSeconds(), checkIn);
        QCOMPARE(settings.mutedUntilMs(), mutedUntil);
        QCOMPARE(settings.themeMode(), ThemeMode::system);
    }

    void jsonTextHasTheFixedShape_data()
    {
        QTest::addColumn<DeviceSettings>("settings");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("defaults: volume with a fractional part")
            << DeviceSettings()
            << QByteArray(R"({"master_volume":1.0,"audio_enabled":true,"visual_enabled":true,)"
                          R"("vibration_enabled":true,"check_in_seconds":60,"muted_until_ms":0})");
        QTest::newRow("silent, muted")
            << DeviceSettings(0.0, false, true, false, 3600, 1'700'000'123'456)
            << QByteArray(
                   R"({"master_volume":0.0,"audio_enabled":false,"visual_enabled":true,)"
                   R"("vibration_enabled":false,"check_in_seconds":3600,"muted_until_ms":1700000123456})");
        QTest::newRow("a fraction is written shortest")
            << DeviceSettings().copyWith(0.35)
            << QByteArray(R"({"master_volume":0.35,"audio_enabled":true,"visual_enabled":true,)"
                          R"("vibration_enabled":true,"check_in_seconds":60,"muted_until_ms":0})");
    }
    // The text is compared byte for byte, so key order and the ".0" of a whole volume are part of
    // the format. QJsonDocument would sort the keys and write 1.0 as 1, so it cannot stand in for
    // toJsonText.
    void jsonTextHasTheFixedShape()
    {
        QFETCH(DeviceSettings, settings);
        QFETCH(QByteArray, text);
        QCOMPARE(settings.toJsonText(), text);
        // What is written reads back as the same record.
        QJsonParseError error{};
        // The parse error is checked first: a failed parse would give an empty object, which reads
        // as the defaults and would let the defaults row pass.
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(DeviceSettings::fromJson(document.object()), settings);
        QCOMPARE(DeviceSettings::fromJson(settings.toJson()), settings);
    }

    void jsonTextRoundTripsAwkwardVolumes()
    {
        // Repeating fractions and a very small value: whichever digits or exponent the writer
        // picks, the text has to parse as JSON again.
        for (double volume : {0.1, 1.0 / 3.0, 0.7000000000000001, 1e-5, 0.5}) {
            const DeviceSettings settings = DeviceSettings().copyWith(volume);
            const QByteArray text = settings.toJsonText();
            QCOMPARE(
                DeviceSettings::fromJson(QJsonDocument::fromJson(text).object()).masterVolume(),
                volume);
        }
    }

    void copyWithReplacesWithoutClamping()
    {
        const DeviceSettings base(0.5, true, false, false, 90, 42);
        // The arguments are volume, audio, visual, interval and deadline; vibration is not among
        // them. An empty optional keeps the old value, so visual stays false and the deadline
        // stays 42.
        const DeviceSettings changed = base.copyWith(3.0, false, std::nullopt, 5, std::nullopt);
        QCOMPARE(changed, DeviceSettings(3.0, false, false, false, 5, 42));
        QCOMPARE(base.copyWith(), base);
        QVERIFY(!changed.vibrationEnabled()); // carried over
    }

    void muteFollowsTheClock_data()
    {
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<qint64>("mutedUntilMs");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<qint64>("remainingMs");
        const qint64 now = 1'700'000'000'000;
        const qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("never muted") << now << qint64(0) << false << qint64(0);
        QTest::newRow("deadline passed") << now << now - 1 << false << qint64(0);
        // The deadline itself no longer counts as muted: it has to lie after the current time.
        QTest::newRow("deadline is now") << now << now << false << qint64(0);
        QTest::newRow("five seconds left") << now << now + 5000 << true << qint64(5000);
        // The time left is capped at 2^40 ms, about 34.8 years, however far off the deadline is.
        QTest::newRow("largest deadline") << now << max << true << (qint64(1) << 40);
        // Here max - nowMs would be max + 1.7e15, which overflows qint64, so the time left cannot
        // come from a bare subtraction.
        QTest::newRow("largest deadline, clock long before the epoch")
            << -now * 1000 << max << true << (qint64(1) << 40);
    }
    void muteFollowsTheClock()
    {
        QFETCH(qint64, nowMs);
        QFETCH(qint64, mutedUntilMs);
        QFETCH(bool, muted);
        QFETCH(qint64, remainingMs);
        // The record takes the time as an argument. The expected values hold because
        // Clock::instance() answers with this fake while it lives.
        test::FakeClock clock(0);
        clock.setNowMs(nowMs);
        const DeviceSettings settings = DeviceSettings().copyWith({}, {}, {}, {}, mutedUntilMs);
        QCOMPARE(settings.isMuted(Clock::instance().nowMs()), muted);
        QCOMPARE(settings.muteRemainingMs(Clock::instance().nowMs()), remainingMs);
    }
};

// Starts a QCoreApplication without a GUI. The .moc include is needed because the Q_OBJECT class
// is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDeviceSettings)
#include "tst_device_settings.moc"
