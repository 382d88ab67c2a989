#include "platform/linux/tray_host_watcher.h"
#include "platform/png.h"
#include "platform/tray_service.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <vector>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

class SystemTrayService final : public TrayService {
public:
    ~SystemTrayService() override
    {
        // The icon goes first because it still points at the menu it was given, which it does not
        // own.
        _icon.reset();
        _menu.reset();
    }

    bool hasTray() override { return _icon || _hostPresent(); }

    void setTrayAppeared(std::function<void()> callback) override
    {
        _appeared = std::move(callback);
        _watch();
    }

    void addListener(Listener listener) override
    {
        // Runs before the listener is stored, so a throw here leaves the list unchanged.
        _ensureIcon();
        _listeners.push_back(std::move(listener));
    }

    void setIcon(const QString &assetPath) override
    {
        _ensureIcon();
        // Assets are compiled in under ":/"; next to the one named, Linux panels find the sizes
        // they draw at ("mark-22.png" beside "mark-macos.png").
        QString path = assetPath;
        // The 7 is the length of "assets/": "assets/mark-macos.png" becomes ":/mark-macos.png".
        if (path.startsWith(u"assets/"_s))
            path = u":/"_s + path.mid(7);
        if (!QFileInfo::exists(path))
            throw TrayError(u"no icon at "_s + assetPath);
        QIcon icon;
        QString base = path;
        // A path without this ending stays whole, so "mark.png" is tried as "mark.png-16.png" and
        // normally ends at the fallback to the named file.
        base.remove(u"-macos.png"_s);
        for (const int size : {16, 22, 24, 32, 48, 64}) {
            const QString sized = base + u'-' + QString::number(size) + u".png"_s;
            if (QFileInfo::exists(sized))
                icon.addPixmap(pngPixmap(sized));
        }
        if (icon.isNull())
            icon.addPixmap(pngPixmap(path));
        _icon->setIcon(icon);
        _icon->show();
    }

    void setContextMenu(const QList<TrayMenuEntry> &entries) override
    {
        _ensureIcon();
        // Clearing also deletes the actions the menu owns, and their connections to old keys go
        // with them.
        _menu->clear();
        for (const TrayMenuEntry &entry : entries) {
            if (entry.kind == TrayMenuEntry::Kind::separator) {
                _menu->addSeparator()->setEnabled(false);
                continue;
            }
            QAction *action = _menu->addAction(entry.label);
            action->setEnabled(!entry.disabled);
            // Copied for the lambda, which outlives the caller's list.
            const QString key = entry.key;
            QObject::connect(action, &QAction::triggered, _menu.get(),
                             [this, key] { _emit(TrayEvent::menuItem, key); });
        }
        _icon->setContextMenu(_menu.get());
    }

    // The menu is attached to the icon, and the tray opens it on the secondary button itself.
    void popUpContextMenu() override {}

    void setToolTip(const QString &text) override
    {
        _ensureIcon();
        _icon->setToolTip(text);
    }

    void destroy() override
    {
        if (!_icon)
            return;
        _icon->hide();
        // Later: this may run inside the menu's own signal.
        _icon.release()->deleteLater();
        _menu.release()->deleteLater();
    }

private:
    // Qt decides once per process, on its first tray check or icon, between a D-Bus
    // StatusNotifierItem and an X11 tray icon, and an icon made before any host exists never
    // reaches one that comes later over D-Bus. So Qt is asked only once our own watcher has seen
    // a host.
    bool _hostPresent()
    {
        _watch();
        return _watcher && _watcher->isPresent();
    }

    void _watch()
    {
        if (_watching)
            return;
        _watching = true;
        const QString platform = QGuiApplication::platformName();
        // The offscreen platform (tests, a session without a display) has no tray at all.
        if (platform != u"xcb"_s && !platform.startsWith(u"wayland"_s))
            return;
        _watcher = std::make_unique<TrayHostWatcher>(platform == u"xcb"_s);
        QObject::connect(_watcher.get(), &TrayHostWatcher::appeared, _watcher.get(), [this] {
            if (_appeared)
                _appeared();
        });
    }

    void _ensureIcon()
    {
        if (_icon)
            return;
        if (!_hostPresent() || !QSystemTrayIcon::isSystemTrayAvailable())
            throw TrayError(u"no system tray in this session"_s);
        _menu = std::make_unique<QMenu>();
        _icon = std::make_unique<QSystemTrayIcon>();
        QObject::connect(_icon.get(), &QSystemTrayIcon::activated, _icon.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger)
                                 _emit(TrayEvent::primaryPress, QString());
                             else if (reason == QSystemTrayIcon::Context)
                                 _emit(TrayEvent::secondaryPress, QString());
                         });
    }

    void _emit(TrayEvent event, const QString &key)
    {
        // A copy: a listener may add another.
        const std::vector<Listener> listeners = _listeners;
        for (const Listener &listener : listeners)
            listener(event, key);
    }

    std::unique_ptr<TrayHostWatcher> _watcher;
    bool _watching = false;
    std::function<void()> _appeared;
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<QSystemTrayIcon> _icon;
    std::vector<Listener> _listeners;
};

} // namespace

std::unique_ptr<TrayService> createSystemTrayService()
{
    return std::make_unique<SystemTrayService>();
}

} // namespace tallowin
