/*
 * Stands in for the platform's readiness watchers and login-start setting with values that a test
 * changes directly. Each watcher's set() stores the value and then goes through report(), which
 * emits the change while the watcher is started. One struct builds the fakes, installs them
 * process-wide and takes them out again when it is destroyed.
 */
#pragma once

#include "platform/readiness_sources.h"
#include "platform/start_at_login.h"

#include <memory>

namespace tallowin::test {

// Watchers whose facts a test sets; they count starts and stops, and report only while started.
template <typename Base>
class FakeWatcher : public Base {
public:
    void start() override
    {
        ++starts;
        watching = true;
        // Sent on every start, after watching is set, so listeners can read the current value,
        // including one set while stopped.
        Q_EMIT this->changed();
    }
    void stop() override
    {
        ++stops;
        watching = false;
    }
    int starts = 0;
    int stops = 0;
    bool watching = false;

protected:
    void report()
    {
        if (watching)
            Q_EMIT this->changed();
    }
};

class FakeSoundOutput final : public FakeWatcher<SoundOutputWatcher> {
public:
    SoundOutputFacts facts() const override { return value; }
    void set(SoundOutputFacts facts)
    {
        value = facts;
        report();
    }
    SoundOutputFacts value{SoundOutputFacts::State::ok, 100};
};

class FakeNotificationServer final : public FakeWatcher<NotificationWatcher> {
public:
    NotificationFacts facts() const override { return value; }
    void set(NotificationFacts facts)
    {
        value = facts;
        report();
    }
    NotificationFacts value{false, false, QStringLiteral("fake")};
};

class FakeTray final : public FakeWatcher<TrayWatcher> {
public:
    bool available() const override { return value; }
    void set(bool available)
    {
        value = available;
        report();
    }
    bool value = true;
};

class FakeStartAtLogin final : public StartAtLogin {
public:
    QCoro::Task<bool> isEnabled() override { co_return enabled; }
    QCoro::Task<void> setEnabled(bool on) override
    {
        ++sets;
        // A refused attempt is still counted, but leaves enabled as it was and emits nothing. The
        // exception reaches the caller when it awaits the task.
        if (!failure.isEmpty())
            throw StartAtLoginError(failure);
        enabled = on;
        Q_EMIT changed();
        co_return;
    }
    bool isHandMade() const override { return handMade; }

    bool enabled = true;
    bool handMade = false;
    QString failure;
    int sets = 0;
};

// Installs fakes for every readiness source (and start at login) while it lives.
struct FakeReadinessSources {
    FakeReadinessSources()
    {
        // The members are already built here, since their initialisers run before the
        // constructor's body.
        ReadinessSources::setInstance({output, notifications, tray});
        StartAtLogin::setInstance(&startAtLogin);
    }
    ~FakeReadinessSources()
    {
        ReadinessSources::setInstance({});
        // This fake was handed over as the plain address of a member, so it must be withdrawn
        // before the member dies.
        StartAtLogin::setInstance(nullptr);
    }
    // A copy's destructor would uninstall the fakes while the original was still in use.
    FakeReadinessSources(const FakeReadinessSources &) = delete;
    FakeReadinessSources &operator=(const FakeReadinessSources &) = delete;

    std::shared_ptr<FakeSoundOutput> output = std::make_shared<FakeSoundOutput>();
    std::shared_ptr<FakeNotificationServer> notifications =
        std::make_shared<FakeNotificationServer>();
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    FakeStartAtLogin startAtLogin;
};

} // namespace tallowin::test
