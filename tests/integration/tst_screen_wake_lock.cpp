// The screen wake lock against each way a desktop offers one, as fake services on a bus of the
// test's own: which one is used, what it is asked, how it is let go, and the one log line.
#include "log_capture.h"
#include "private_bus.h"

#include "platform/linux/screensaver_wake_lock.h"

#include <QDBusObjectPath>
#include <QTest>
#include <QVariantMap>

#include <memory>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// This text passes through the lock into what each fake records, and the expected calls in the
// data table spell it out in full, so the two must change together.
const QString kReason = u"An alarm is showing"_s;

// Stands in for the screen saver service by writing each call it gets into a list the test owns,
// which must outlive it. The slots are exported over D-Bus, so their names and argument types are
// the interface the lock has to match.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit FakeScreenSaver(QStringList &calls) : _calls(calls) {}
public Q_SLOTS:
    uint Inhibit(const QString &app, const QString &reason)
    {
        _calls << u"screensaver inhibit "_s + app + u" / "_s + reason;
        // A fixed cookie, different from the GNOME fake's 7: the recorded "uninhibit 42" shows
        // that the lock gives back the value it was handed.
        return 42;
    }
    void UnInhibit(uint cookie) { _calls << u"screensaver uninhibit "_s + QString::number(cookie); }

private:
    QStringList &_calls;
};

// The portal's request object: the inhibition lasts until it is closed.
class FakeRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    FakeRequest(QStringList &calls, QString path) : _calls(calls), _path(std::move(path)) {}
public Q_SLOTS:
    // Close carries no argument, so the recorded path is what tells one request from another.
    void Close() { _calls << u"portal close "_s + _path; }

private:
    QStringList &_calls;
    QString _path;
};

// Unlike the cookie services, this one answers with the path of a new object, and letting go means
// calling Close on that object. The requests write into the same list as the portal, which keeps
// holds and releases in one order.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    FakePortal(QStringList &calls, QDBusConnection bus) : _calls(calls), _bus(std::move(bus)) {}
public Q_SLOTS:
    QDBusObjectPath Inhibit(const QString &window, uint flags, const QVariantMap &options)
    {
        // Counted up before use, so the first request ends in t1 and the second in t2. Clearing
        // the recorded calls does not restart the count.
        const QString path =
            u"/org/freedesktop/portal/desktop/request/t"_s + QString::number(++_count);
        auto request = std::make_unique<FakeRequest>(_calls, path);
        // Exported before the path is returned, so the caller can close the request as soon as it
        // has the answer.
        _bus.registerObject(path, request.get(), QDBusConnection::ExportAllSlots);
        // The bus connection does not own registered objects: without this list the request would
        // be destroyed on return and a later Close would find nothing. Moving the pointer leaves
        // the object where it is.
        _requests.push_back(std::move(request));
        // The quotes make an empty window visible as ''. Of the options only the reason is
        // recorded; if it were absent, the line would end after the slash.
        _calls << u"portal inhibit '"_s + window + u"' "_s + QString::number(flags) + u" / "_s +
                      options.value(u"reason"_s).toString();
        return QDBusObjectPath(path);
    }

private:
    QStringList &_calls;
    QDBusConnection _bus;
    int _count = 0;
    std::vector<std::unique_ptr<FakeRequest>> _requests;
};

class FakeGnomeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")
public:
    explicit FakeGnomeSession(QStringList &calls) : _calls(calls) {}
public Q_SLOTS:
    uint Inhibit(const QString &app, uint xid, const QString &reason, uint flags)
    {
        _calls << u"gnome inhibit "_s + app + u' ' + QString::number(xid) + u" / "_s + reason +
                      u" / "_s + QString::number(flags);
        return 7;
    }
    // D-Bus method names are case-sensitive: this one has a small i after "Un", the screen saver's
    // a capital one.
    void Uninhibit(uint cookie) { _calls << u"gnome uninhibit "_s + QString::number(cookie); }

private:
    QStringList &_calls;
};

} // namespace

class TestScreenWakeLock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row drops the service preferred in the row before, so the lock has to fall through to
    // the next. The last row offers none.
    void theFirstWayTheDesktopOffersIsUsed_data()
    {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<QStringList>("held"); // calls once acquired
        QTest::addColumn<QString>("released"); // the call that lets go
        QTest::addColumn<QString>("logged");   // the one log line
        const QString saverHold = u"screensaver inhibit Tallowin / An alarm is showing"_s;
        const QString portalHold = u"portal inhibit '' 8 / An alarm is showing"_s;
        const QString gnomeHold = u"gnome inhibit tallowin 0 / An alarm is showing / 8"_s;
        QTest::newRow("screen saver first")
            << QStringList{u"screensaver"_s, u"portal"_s, u"gnome"_s} << QStringList{saverHold}
            << u"screensaver uninhibit 42"_s
            << u"screen wake lock through org.freedesktop.ScreenSaver"_s;
        QTest::newRow("then the portal")
            << QStringList{u"portal"_s, u"gnome"_s} << QStringList{portalHold}
            << u"portal close /org/freedesktop/portal/desktop/request/t1"_s
            << u"screen wake lock through the desktop portal (org.freedesktop.portal.Inhibit)"_s;
        QTest::newRow("then GNOME's session")
            << QStringList{u"gnome"_s} << QStringList{gnomeHold} << u"gnome uninhibit 7"_s
            << u"screen wake lock through org.gnome.SessionManager"_s;
        // With nothing offered there is no call to expect. The log text is only the beginning of
        // the line, as the reasons follow it.
        QTest::newRow("none") << QStringList{} << QStringList{} << QString()
                              << u"screen wake lock unavailable: "_s;
    }
    void theFirstWayTheDesktopOffersIsUsed()
    {
        QFETCH(QStringList, services);
        QFETCH(QStringList, held);
        QFETCH(QString, released);
        QFETCH(QString, logged);
        test::PrivateBus bus;
        if (!bus.start())
            QSKIP("no dbus-daemon here");
        QDBusConnection desktop = bus.connect(u"desktop"_s);
        QVERIFY(desktop.isConnected());
        // Declared ahead of the fakes, which keep a reference to it.
        QStringList calls;
        FakeScreenSaver saver(calls);
        FakePortal portal(calls, desktop);
        FakeGnomeSession gnome(calls);
        // All three fakes exist in every row; only those registered here can be reached over the
        // bus.
        if (services.contains(u"screensaver"_s)) {
            QVERIFY(desktop.registerObject(u"/org/freedesktop/ScreenSaver"_s, &saver,
                                           QDBusConnection::ExportAllSlots));
            QVERIFY(desktop.registerService(u"org.freedesktop.ScreenSaver"_s));
        }
        if (services.contains(u"portal"_s)) {
            QVERIFY(desktop.registerObject(u"/org/freedesktop/portal/desktop"_s, &portal,
                                           QDBusConnection::ExportAllSlots));
            QVERIFY(desktop.registerService(u"org.freedesktop.portal.Desktop"_s));
        }
        if (services.contains(u"gnome"_s)) {
            QVERIFY(desktop.registerObject(u"/org/gnome/SessionManager"_s, &gnome,
                                           QDBusConnection::ExportAllSlots));
            QVERIFY(desktop.registerService(u"org.gnome.SessionManager"_s));
        }

        test::LogCapture log;
        // The lock gets a connection of its own, so its calls reach the fakes through the bus, as
        // they would from another program.
        ScreenSaverWakeLock lock(bus.connect(u"app"_s));
        lock.acquire(kReason);
        lock.acquire(kReason); // held already: no second request
        // Waiting runs the event loop in which the fakes answer. Once the line is there the search
        // is over, so the checks below compare at once.
        QTRY_COMPARE(log.startingWith(logged).size(), 1);
        QCOMPARE(calls, held);
        // Held means that the app wants the screen on, even when no service granted it: in the
        // "none" row this is true while heldThrough() is empty.
        QVERIFY(lock.isHeld());
        QCOMPARE(lock.heldThrough().has_value(), !held.isEmpty());
        lock.release();
        if (!released.isEmpty())
            QTRY_COMPARE(calls, held + QStringList{released});
        QVERIFY(!lock.isHeld());

        // Again, and released before the answer came: the same way straight away, and what it
        // hands out is given back as soon as it arrives. Nothing more is logged.
        calls.clear();
        lock.acquire(kReason);
        lock.release();
        if (!released.isEmpty()) {
            // Only the portal's release changes, from .../t1 to .../t2; the cookie calls contain
            // no "/t1" and stay as they are.
            const QString second = QString(released).replace(u"/t1"_s, u"/t2"_s);
            QTRY_COMPARE(calls, held + QStringList{second});
        } else {
            // A call that must not come cannot be waited for, so allow it some time to show up.
            QTest::qWait(100);
            QVERIFY(calls.isEmpty());
        }
        QVERIFY(!lock.isHeld());
        QVERIFY(!lock.heldThrough());
        // The shorter prefix matches both the "through" and the "unavailable" lines, so the one
        // from the first acquire is the only one, even where the second attempt failed too.
        QCOMPARE(log.startingWith(u"screen wake lock "_s).size(), 1);
        if (services.isEmpty()) {
            // Each way's failure is named in the line.
            const QString line = log.startingWith(logged).first();
            QVERIFY2(line.contains(u"org.freedesktop.ScreenSaver: "_s) &&
                         line.contains(u"org.freedesktop.portal.Inhibit): "_s) &&
                         line.contains(u"org.gnome.SessionManager: "_s),
                     qPrintable(line));
        }
    }

    // The way that worked goes away (its service ended): the next request looks again.
    void aWayThatWentAwayIsLookedForAgain()
    {
        test::PrivateBus bus;
        if (!bus.start())
            QSKIP("no dbus-daemon here");
        QDBusConnection desktop = bus.connect(u"desktop"_s);
        QStringList calls;
        FakeScreenSaver saver(calls);
        FakeGnomeSession gnome(calls);
        QVERIFY(desktop.registerObject(u"/org/freedesktop/ScreenSaver"_s, &saver,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService(u"org.freedesktop.ScreenSaver"_s));
        QVERIFY(desktop.registerObject(u"/org/gnome/SessionManager"_s, &gnome,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService(u"org.gnome.SessionManager"_s));
        test::LogCapture log;
        ScreenSaverWakeLock lock(bus.connect(u"app"_s));
        lock.acquire(kReason);
        QTRY_COMPARE(lock.heldThrough(), std::optional(ScreenSaverWakeLock::Way::screenSaver));
        lock.release();
        // Only the name goes away; the object and its connection stay.
        QVERIFY(desktop.unregisterService(u"org.freedesktop.ScreenSaver"_s));
        lock.acquire(kReason);
        QTRY_COMPARE(lock.heldThrough(), std::optional(ScreenSaverWakeLock::Way::gnomeSession));
        // One line for each way found: a change of way is logged again, whereas reusing the same
        // way is not.
        QCOMPARE(log.startingWith(u"screen wake lock through "_s).size(), 2);
        lock.release();
        // Waiting for the last call is enough, as the list keeps the order of arrival and the
        // screen saver's calls came earlier.
        QTRY_COMPARE(calls.last(), u"gnome uninhibit 7"_s);
    }
};

QTEST_MAIN(TestScreenWakeLock)
#include "tst_screen_wake_lock.moc"
