#pragma once

#include "models/device_settings.h"
#include "models/link_status.h"
#include "models/readiness.h"
#include "platform/readiness_sources.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace tallowin {

class TimerHandle;

// Gathers what the readiness rows are made from: the platform's watchers (sound output,
// notification server, tray), start at login, the keyring the store waits for, this device's
// settings and the link's status. It watches only between start() and stop(), and start() looks
// at everything afresh. rows() is what the card shows and what diagnostics list.
class ReadinessMonitor : public QObject {
    Q_OBJECT
public:
    explicit ReadinessMonitor(QObject *parent = nullptr);
    ~ReadinessMonitor() override;

    void start();
    void stop();
    bool isWatching() const { return _watching; }

    // The screen's working settings and the latest status.
    void setView(const DeviceSettings &settings, const LinkStatus &status);

    const ReadinessFacts &facts() const { return _facts; }
    QList<ReadinessRow> rows() const { return readinessRows(_facts); }

    // How long the link may be down before the card says so.
    static constexpr qint64 kLinkGraceMs = 60'000;

Q_SIGNALS:
    void changed();

private:
    void _connectSources();
    void _collect();
    void _readKeyring();
    void _checkLink();
    QCoro::Task<void> _readStartAtLogin();
    void _set(const ReadinessFacts &facts);

    ReadinessSources _sources;
    ReadinessFacts _facts;
    bool _connected = false;
    bool _watching = false;
    bool _linkLive = false;
    // Monotonic µs since the link was last seen live (or since the screen first saw it down).
    std::optional<qint64> _downSinceUs;
    std::unique_ptr<TimerHandle> _linkTimer;
    quint64 _loginReads = 0;
};

} // namespace tallowin
