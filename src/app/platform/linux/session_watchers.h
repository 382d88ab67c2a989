#pragma once

#include "platform/readiness_sources.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QPointer>

class QDBusServiceWatcher;
class QProcess;

namespace tallowin {

// The notification server of the session bus: whether one runs (or would be started for a
// notification), and whether it holds banners back, where it says so: the `Inhibited` property
// some servers have, dunst's `paused`, GNOME Shell's `show-banners` setting (read through the
// gsettings tool, so this process stays free of GLib's settings stack).
class DBusNotificationWatcher final : public NotificationWatcher {
    Q_OBJECT
public:
    explicit DBusNotificationWatcher(QDBusConnection bus, QObject *parent = nullptr);
    ~DBusNotificationWatcher() override;

    void start() override;
    void stop() override;
    NotificationFacts facts() const override { return _facts; }

private Q_SLOTS:
    void _onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                              const QStringList &invalidated);

private:
    QCoro::Task<void> _lookAgain();
    void _watchBanners(bool gnome);
    void _update();

    QDBusConnection _bus;
    QDBusServiceWatcher *_owner = nullptr;
    QPointer<QProcess> _bannerMonitor;
    bool _started = false;
    quint64 _generation = 0;
    NotificationFacts _facts;
    // What each kind of server said; their sum is the do-not-disturb state.
    bool _inhibited = false;
    bool _paused = false;
    bool _bannersOff = false;
};

// Whether the session has a tray: a StatusNotifier host on the bus, or one that Qt finds by its
// other ways (the X11 tray selection).
class SessionTrayWatcher final : public TrayWatcher {
    Q_OBJECT
public:
    explicit SessionTrayWatcher(QDBusConnection bus, QObject *parent = nullptr);
    ~SessionTrayWatcher() override;

    void start() override;
    void stop() override;
    bool available() const override { return _available; }

private Q_SLOTS:
    void _onHostsChanged();

private:
    QCoro::Task<void> _lookAgain();

    QDBusConnection _bus;
    QDBusServiceWatcher *_owner = nullptr;
    bool _started = false;
    quint64 _generation = 0;
    bool _available = true;
};

} // namespace tallowin
