#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

namespace tallowin::test {

// A panel's StatusNotifierWatcher on the session bus, with a host registered: what a tray that
// speaks D-Bus offers. Records the items that register and when (on its own elapsed timer, from
// the moment it went up).
class FakeStatusNotifierWatcher final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit FakeStatusNotifierWatcher(QDBusConnection bus = QDBusConnection::sessionBus());
    ~FakeStatusNotifierWatcher() override;

    // Claims the watcher's name and announces the host; false if the name is taken.
    bool start();
    void stop();

    bool isHostRegistered() const { return true; }
    QStringList items() const { return _items; }
    int protocolVersion() const { return 0; }
    // Milliseconds from start() to each registration, in order.
    const QList<qint64> &registeredAfterMs() const { return _registeredAfterMs; }
    // The tooltip's title that a registered item shows (what a panel reads), or a null string.
    QString toolTipTitle(const QString &item) const;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &serviceOrPath);
    void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &item);
    void StatusNotifierHostRegistered();

private:
    QDBusConnection _bus;
    bool _running = false;
    QStringList _items;
    QList<qint64> _registeredAfterMs;
    QElapsedTimer _since;
};

} // namespace tallowin::test
