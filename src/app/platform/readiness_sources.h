#pragma once

#include "models/readiness.h"

#include <QObject>

#include <memory>

namespace tallowin {

// Watches one outside fact the readiness card shows. Watching costs something (a connection to
// the sound server, bus matches, a child process), so it runs only between start() and stop();
// start() re-checks from scratch and reports through changed() (possibly before it returns).
class ReadinessWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void start() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void changed();
};

// The sound server's default output: muted, its volume, or none at all.
class SoundOutputWatcher : public ReadinessWatcher {
    Q_OBJECT
public:
    using ReadinessWatcher::ReadinessWatcher;
    virtual SoundOutputFacts facts() const = 0;
};

// The notification server on the session bus, and whether it holds banners back.
class NotificationWatcher : public ReadinessWatcher {
    Q_OBJECT
public:
    using ReadinessWatcher::ReadinessWatcher;
    virtual NotificationFacts facts() const = 0;
};

// Whether the session has a tray to put the icon in.
class TrayWatcher : public ReadinessWatcher {
    Q_OBJECT
public:
    using ReadinessWatcher::ReadinessWatcher;
    virtual bool available() const = 0;
};

// The watchers the readiness card uses: the platform's, unless a test installed others.
struct ReadinessSources {
    std::shared_ptr<SoundOutputWatcher> output;
    std::shared_ptr<NotificationWatcher> notifications;
    std::shared_ptr<TrayWatcher> tray;

    // Made on first use, kept for the process.
    static ReadinessSources &instance();
    // Replaces the process's sources (tests); an empty one restores the platform's at next use.
    static void setInstance(ReadinessSources sources);
};

// The platform's adapters. A source the platform cannot watch is nullptr.
std::shared_ptr<SoundOutputWatcher> createSoundOutputWatcher();
std::shared_ptr<NotificationWatcher> createNotificationWatcher();
std::shared_ptr<TrayWatcher> createTrayWatcher();

} // namespace tallowin
