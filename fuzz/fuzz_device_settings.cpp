// This device's stored settings: decoded within their ranges, and written in the stored form that
// must read back as the same record.
#include "fuzz_support.h"

#include "core/clock.h"
#include "models/device_settings.h"

using namespace tallowin;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialize(argc, argv);
    return 0;
}

// Input that holds no JSON object ends the run quietly. After a failed check the code goes on to
// dereference the value it tested, so it relies on fuzz::fail not returning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<QJsonObject> object = fuzz::objectOf(fuzz::bytesOf(data, size));
    if (!object)
        return 0;
    const DeviceSettings settings = DeviceSettings::fromJson(*object);
    // Written as a negated range so that NaN is caught too: both comparisons are false for NaN,
    // while a test for below 0 or above 1 would let it pass.
    if (!(settings.masterVolume() >= 0.0 && settings.masterVolume() <= 1.0))
        fuzz::fail("volume out of range", QString::number(settings.masterVolume()));
    if (settings.checkInSeconds() < DeviceSettings::kMinCheckInSeconds ||
        settings.checkInSeconds() > DeviceSettings::kMaxCheckInSeconds)
        fuzz::fail("check-in interval out of range");
    const qint64 remaining = settings.muteRemainingMs(Clock::instance().nowMs());
    // A remainder of 0 must go with not muted and a positive one with muted.
    if (remaining < 0 || remaining > DeviceSettings::kMaxMuteRemainingMs ||
        (remaining > 0) != settings.isMuted(Clock::instance().nowMs()))
        fuzz::fail("mute time out of range", QString::number(remaining));

    const QByteArray text = settings.toJsonText();
    const std::optional<QJsonObject> written = fuzz::objectOf(text);
    if (!written)
        fuzz::fail("the stored form is not a JSON object", QString::fromUtf8(text));
    // Compared with the decoded settings, not with the input.
    if (DeviceSettings::fromJson(*written) != settings)
        fuzz::fail("the stored form reads back as other settings", QString::fromUtf8(text));
    return 0;
}
