#pragma once

#include "core/failure.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tallowin {

// The session has no tray, or the tray refused an operation.
class TrayError : public Failure {
public:
    using Failure::Failure;
};

// The operation does not exist on this platform's tray.
class TrayNotImplemented : public TrayError {
public:
    using TrayError::TrayError;
};

struct TrayMenuEntry {
    enum class Kind { normal, separator };
    QString key;
    QString label;
    Kind kind = Kind::normal;
    bool disabled = false;

    bool operator==(const TrayMenuEntry &) const = default;
};

enum class TrayEvent { primaryPress, primaryRelease, secondaryPress, secondaryRelease, menuItem };

// The system tray: one icon with a tooltip and a context menu of keyed entries. Operations throw
// TrayError (TrayNotImplemented where the platform lacks one).
class TrayService {
public:
    using Listener = std::function<void(TrayEvent event, const QString &menuKey)>;

    virtual ~TrayService() = default;
    // Whether the session has a tray to show the icon in now. At login the panel that holds the
    // tray often starts after the program: a tray that appears later is told of through the
    // callback, once.
    virtual bool hasTray() = 0;
    virtual void setTrayAppeared(std::function<void()> callback) = 0;
    // Fails (TrayError) while the session has no tray.
    virtual void addListener(Listener listener) = 0;
    // An asset path such as "assets/tray/mark-macos.png".
    virtual void setIcon(const QString &assetPath) = 0;
    virtual void setContextMenu(const QList<TrayMenuEntry> &entries) = 0;
    virtual void popUpContextMenu() = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void destroy() = 0;
};

// The tray of this desktop session (QSystemTrayIcon).
std::unique_ptr<TrayService> createSystemTrayService();

} // namespace tallowin
