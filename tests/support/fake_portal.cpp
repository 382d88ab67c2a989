/*
 * Serves one stored number as a D-Bus setting and signals changes to it. Both read slots share one
 * check that counts the request and answers any other key with an error. The slots need a D-Bus
 * call in progress, because the error reply goes to that call.
 */
#include "fake_portal.h"

#include <QDBusError>
#include <QDBusMessage>

using namespace Qt::StringLiterals;

namespace tallowin::test {

namespace {
const QString Path = u"/org/freedesktop/portal/desktop"_s;
const QString Interface = u"org.freedesktop.portal.Settings"_s;
} // namespace

FakePortal::FakePortal(QDBusConnection bus, uint colourScheme, bool readOne)
    : _bus(bus), _scheme(colourScheme), _readOne(readOne)
{
    // The object goes up before the name, so a client that sees the name appear can call it at
    // once.
    _registered = _bus.isConnected() &&
                  _bus.registerObject(Path, this, QDBusConnection::ExportScriptableSlots) &&
                  _bus.registerService(u"org.freedesktop.portal.Desktop"_s);
}

FakePortal::~FakePortal()
{
    _bus.unregisterService(u"org.freedesktop.portal.Desktop"_s);
    _bus.unregisterObject(Path);
}

void FakePortal::change(uint colourScheme)
{
    // Stored before the signal is sent, so a client that reads again on hearing it gets the new
    // value.
    _scheme = colourScheme;
    changeOther(u"org.freedesktop.appearance"_s, u"color-scheme"_s, colourScheme);
}

void FakePortal::changeOther(const QString &group, const QString &key, const QVariant &value)
{
    _bus.send(QDBusMessage::createSignal(Path, Interface, u"SettingChanged"_s)
              << group << key << QVariant::fromValue(QDBusVariant(value)));
}

bool FakePortal::_isScheme(const QString &group, const QString &key)
{
    ++reads;
    if (group == u"org.freedesktop.appearance"_s && key == u"color-scheme"_s)
        return true;
    // Sending the error also marks the call as answered, so the empty variant the slot returns is
    // not sent.
    sendErrorReply(u"org.freedesktop.portal.Error.NotFound"_s, u"Requested setting not found"_s);
    return false;
}

QDBusVariant FakePortal::Read(const QString &group, const QString &key)
{
    // The value in a variant of its own, inside the reply's variant, as the portal has it.
    if (!_isScheme(group, key))
        return {};
    return QDBusVariant(QVariant::fromValue(QDBusVariant(_scheme)));
}

QDBusVariant FakePortal::ReadOne(const QString &group, const QString &key)
{
    if (!_readOne) {
        ++reads;
        sendErrorReply(QDBusError::UnknownMethod, u"No such method 'ReadOne'"_s);
        return {};
    }
    if (!_isScheme(group, key))
        return {};
    return QDBusVariant(_scheme);
}

} // namespace tallowin::test
