#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>

namespace tallowin::test {

// The desktop portal's settings interface, holding only the appearance's color-scheme, on the
// bus it is given (a PrivateBus connection of its own). `readOne` false is a portal from before
// ReadOne existed.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    FakePortal(QDBusConnection bus, uint colourScheme, bool readOne = true);
    ~FakePortal() override;

    // False when the portal's name or object could not be taken.
    bool registered() const { return _registered; }
    // The user changes the desktop's scheme: stored, and told with SettingChanged.
    void change(uint colourScheme);
    // A SettingChanged of some other setting.
    void changeOther(const QString &group, const QString &key, const QVariant &value);

    int reads = 0;

public Q_SLOTS:
    Q_SCRIPTABLE QDBusVariant Read(const QString &group, const QString &key);
    Q_SCRIPTABLE QDBusVariant ReadOne(const QString &group, const QString &key);

private:
    bool _isScheme(const QString &group, const QString &key);

    QDBusConnection _bus;
    uint _scheme;
    bool _readOne;
    bool _registered = false;
};

} // namespace tallowin::test
