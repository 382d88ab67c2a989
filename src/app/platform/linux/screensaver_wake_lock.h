#pragma once

#include "platform/screen_wake_lock.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QStringList>

#include <optional>

namespace tallowin {

// Keeps the screen awake through whichever the desktop offers, in this order:
// org.freedesktop.ScreenSaver (KDE, most others), the desktop portal's Inhibit (idle), GNOME's
// session manager (idle). The first that answers is used from then on and named in one log line;
// a desktop with none of them is noted in one log line and otherwise ignored. Calls never block
// the UI.
class ScreenSaverWakeLock final : public QObject, public ScreenWakeLock {
    Q_OBJECT
public:
    explicit ScreenSaverWakeLock(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                                 QObject *parent = nullptr);

    void acquire(const QString &reason) override;
    void release() override;
    bool isHeld() const override { return _wanted; }

    enum class Way { screenSaver, portal, gnomeSession };
    // Where the lock is held, or none while it is not (yet).
    std::optional<Way> heldThrough() const { return _held ? std::optional(_way) : std::nullopt; }

private:
    struct Hold {
        quint32 cookie = 0;
        QDBusObjectPath request;
    };

    void _ask(int way, QStringList errors);
    void _onHeld(Way way, Hold hold);
    void _letGo(Way way, const Hold &hold);
    void _noteMissing(const QStringList &errors);

    QDBusConnection _bus;
    QString _reason;
    bool _wanted = false;
    bool _pending = false;
    bool _loggedMissing = false;
    // The way that worked once: later requests go there first.
    std::optional<Way> _known;
    bool _held = false;
    Way _way = Way::screenSaver;
    Hold _hold;
};

} // namespace tallowin
