/*
 * Plays the panel's side of tray registration on a bus connection. start() takes the object path
 * and the service name and begins the clock, items then register through a slot that notes their
 * name and time, and toolTipTitle() calls back to an item to read its tooltip. stop() gives up the
 * name and path, but the recorded items stay.
 */
#include "fake_status_notifier_watcher.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace tallowin::test {

using namespace Qt::StringLiterals;

namespace {
const QString kService = u"org.kde.StatusNotifierWatcher"_s;
const QString kPath = u"/StatusNotifierWatcher"_s;
} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(QDBusConnection bus) : _bus(std::move(bus)) {}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    stop();
}

bool FakeStatusNotifierWatcher::start()
{
    QDBusConnection &bus = _bus;
    if (!bus.registerObject(kPath, this, QDBusConnection::ExportAllContents))
        return false;
    // If the name is taken, the object is withdrawn too, so a failed start() can be tried again.
    if (!bus.registerService(kService)) {
        bus.unregisterObject(kPath);
        return false;
    }
    _running = true;
    _since.start();
    Q_EMIT StatusNotifierHostRegistered();
    return true;
}

void FakeStatusNotifierWatcher::stop()
{
    // Makes stop() harmless after a start() that failed, or when the destructor follows an
    // explicit stop().
    if (!_running)
        return;
    _running = false;
    QDBusConnection &bus = _bus;
    bus.unregisterService(kService);
    bus.unregisterObject(kPath);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString &serviceOrPath)
{
    // An item names its bus name, or only its object path on the caller's connection.
    const QString item =
        serviceOrPath.startsWith(u'/') ? message().service() + serviceOrPath : serviceOrPath;
    // A caller :1.42 that passes /StatusNotifierItem is kept as :1.42/StatusNotifierItem, which
    // toolTipTitle() can split again at the first slash.
    _items << item;
    _registeredAfterMs << _since.elapsed();
    Q_EMIT StatusNotifierItemRegistered(item);
}

QString FakeStatusNotifierWatcher::toolTipTitle(const QString &item) const
{
    const qsizetype slash = item.indexOf(u'/');
    const QString service = slash < 0 ? item : item.left(slash);
    const QString path = slash < 0 ? u"/StatusNotifierItem"_s : item.mid(slash);
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << u"org.kde.StatusNotifierItem"_s << u"ToolTip"_s;
    // Waits at most 3 seconds; a timeout comes back as an error message and ends in a null string.
    const QDBusMessage reply = _bus.call(get, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // (icon name, icon pixmaps a(iiay), title, text)
    const QDBusArgument tip =
        reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
    QString iconName;
    QString title;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    // The pixmaps are not used, but the title lies behind them and the argument can be read only
    // in order.
    while (!tip.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        tip.beginStructure();
        tip >> width >> height >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    QString text;
    tip >> title >> text;
    // Every level opened is closed again: each holds a reader of its own.
    tip.endStructure();
    return title;
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString &)
{
    Q_EMIT StatusNotifierHostRegistered();
}

} // namespace tallowin::test
