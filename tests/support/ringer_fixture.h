#pragma once

#include "await_task.h"
#include "fake_audio_player.h"
#include "fake_clock.h"
#include "fake_notifications.h"
#include "log_capture.h"
#include "store_fixture.h"

#include "alarm/ringer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace tallowin::test {

// A Ringer in virtual time with a store of its own, fake notifications and a fake player. Members
// are destroyed in reverse order, so the ringer goes before the fakes it uses.
struct RingerFixture {
    FakeClock clock;
    StoreFixture storeFixture;
    FakeNotifications notifications;
    FakeAudioPlayer audio;
    LogCapture log;
    Store store = storeFixture.store();
    std::unique_ptr<Ringer> ringer = std::make_unique<Ringer>(store);

    void init() { await(ringer->init()); }
    RingOutcome ring(const RingEvent &event, const ChimeSpec &spec)
    {
        return await(ringer->ring(event, spec));
    }
    void stop(bool byUser = false) { await(ringer->stop(byUser)); }

    // A ring event raised now, unless the fields say otherwise.
    RingEvent event(const QString &id, QJsonObject fields = {}) const
    {
        fields.insert(QStringLiteral("t"), QStringLiteral("ring"));
        fields.insert(QStringLiteral("id"), id);
        if (!fields.contains(QStringLiteral("at")))
            fields.insert(QStringLiteral("at"), clock.nowMs());
        return *RingEvent::tryParse(fields, Clock::instance().nowUs());
    }
    // An event raised `ageMs` ago with a time to live of 60 s (stale once ageMs exceeds it).
    RingEvent staleEvent(const QString &id, qint64 ageMs, QJsonObject fields = {}) const
    {
        fields.insert(QStringLiteral("at"), clock.nowMs() - ageMs);
        fields.insert(QStringLiteral("ttl"), 60);
        return event(id, fields);
    }

    static ChimeSpec chime(const char *json)
    {
        return ChimeSpec::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
    }

    void saveSettings(const DeviceSettings &settings) { await(store.saveSettings(settings)); }
};

} // namespace tallowin::test
