/*
 * Starts the accessibility bus when its name has no owner yet, and runs a Python client whose
 * output, one JSON object per line, becomes AccessibleObject values. tree() runs the client once
 * and waits for it to end, while listen() keeps one running and _read() queues its lines in
 * _events as the event loop delivers them. waitFor() and takeEvents() drain that queue, and both
 * run the event loop so that it can fill. When start() or listen() returns false, the reason is in
 * _failure.
 */
#include "accessibility_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tallowin::test {

namespace {

const QString Launcher = u"/usr/libexec/at-spi-bus-launcher"_s;
// The system's Python: the bindings are a Debian package, not a module of some other Python.
const QString Python = u"/usr/bin/python3"_s;

QString client()
{
    return QStringLiteral(TALLOWIN_ATSPI_CLIENT);
}

bool busOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.a11y.Bus"_s);
}

// Missing keys give empty values, and a line that is not a JSON object gives an object with every
// field empty rather than an error.
AccessibleObject parse(const QByteArray &line)
{
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    AccessibleObject object;
    object.role = o.value(u"role"_s).toString();
    object.name = o.value(u"name"_s).toString();
    object.description = o.value(u"description"_s).toString();
    object.kind = o.value(u"kind"_s).toString();
    for (const QJsonValue &s : o.value(u"states"_s).toArray())
        object.states << s.toString();
    for (const QJsonValue &i : o.value(u"path"_s).toArray())
        object.path << i.toInt();
    return object;
}

} // namespace

// Gives both processes the chance to end on terminate(); QProcess's own destructor would kill them
// at once.
AccessibilityBus::~AccessibilityBus()
{
    stop();
}

QString AccessibilityBus::missing()
{
    if (!QFileInfo(Launcher).isExecutable())
        return u"needs at-spi2-core (scripts/install-deps.sh)"_s;
    QProcess probe;
    probe.start(Python, {u"-c"_s, u"import pyatspi"_s});
    // A Python that cannot start, or hangs for ten seconds, counts as missing just like a failed
    // import.
    if (!probe.waitForFinished(10'000) || probe.exitCode() != 0)
        return u"needs python3-pyatspi (scripts/install-deps.sh)"_s;
    return {};
}

bool AccessibilityBus::start()
{
    // A bus that is already up is left to its owner: _launcher stays unstarted, so stop() will not
    // end it.
    if (busOwned())
        return true;
    // Inside this session's bus; it starts the accessibility bus and its registry on demand.
    _launcher.setProgram(Launcher);
    _launcher.setArguments({u"--launch-immediately"_s});
    _launcher.setProcessChannelMode(QProcess::MergedChannels);
    _launcher.start();
    // A started process does not yet own the name, so the name itself is polled for up to ten
    // seconds.
    if (!_launcher.waitForStarted() || !QTest::qWaitFor(busOwned, 10'000)) {
        _failure =
            u"the accessibility bus did not come up: "_s + QString::fromUtf8(_launcher.readAll());
        return false;
    }
    return true;
}

void AccessibilityBus::stop()
{
    // The listener goes first, while the bus it is a client of is still up.
    for (QProcess *p : {&_listener, &_launcher}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(5'000)) {
            p->kill();
            p->waitForFinished();
        }
    }
}

QList<AccessibleObject> AccessibilityBus::tree(const QString &application)
{
    QProcess walk;
    walk.start(Python, {client(), u"tree"_s, application});
    walk.waitForFinished(30'000);
    QList<AccessibleObject> objects;
    // Output ending in a newline splits into one empty last piece, which the trim test drops.
    for (const QByteArray &line : walk.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            objects << parse(line);
    return objects;
}

bool AccessibilityBus::listen(const QString &application)
{
    _listener.setProgram(Python);
    _listener.setArguments({client(), u"listen"_s, application});
    // Errors of the client show up in the test's own error output, leaving standard output to the
    // event lines.
    _listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&_listener, &QProcess::readyReadStandardOutput, &_listener,
                     [this] { _read(); });
    _listener.start();
    // The client's "ready" line arrives as an ordinary event; waitFor() removes it, so later calls
    // do not meet it.
    const bool ready =
        _listener.waitForStarted() &&
        waitFor([](const AccessibleObject &e) { return e.kind == u"ready"_s; }, 10'000);
    if (!ready)
        _failure = u"the accessibility client did not start listening"_s;
    return ready;
}

void AccessibilityBus::_read()
{
    _partial += _listener.readAllStandardOutput();
    qsizetype end;
    // A read may end in the middle of a line. Two whole lines and a half one add two events, and
    // the half stays in _partial until its newline comes.
    while ((end = _partial.indexOf('\n')) >= 0) {
        const QByteArray line = _partial.left(end);
        _partial.remove(0, end + 1);
        if (!line.trimmed().isEmpty())
            _events << parse(line);
    }
}

// Looks through the queue at least once, even with a timeout of 0. A match is removed along with
// everything before it: with A, B, C queued, matching B leaves only C. On a timeout the queue is
// kept, so a later call can still match those events.
std::optional<AccessibleObject>
AccessibilityBus::waitFor(const std::function<bool(const AccessibleObject &)> &match, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        for (qsizetype i = 0; i < _events.size(); ++i) {
            if (match(_events[i])) {
                const AccessibleObject found = _events[i];
                _events.remove(0, i + 1);
                return found;
            }
        }
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

QList<AccessibleObject> AccessibilityBus::takeEvents()
{
    // Lets lines already on their way reach _read() before the queue is emptied.
    QTest::qWait(50);
    return std::exchange(_events, {});
}

QProcessEnvironment AccessibilityBus::environment(QProcessEnvironment env)
{
    // Qt publishes its widgets only when asked to or when a screen reader is on.
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    // An inherited value would otherwise choose the platform plugin of the started program.
    env.remove(u"QT_QPA_PLATFORM"_s);
    return env;
}

bool isControl(const AccessibleObject &object)
{
    static const QStringList roles{
        u"push button"_s, u"toggle button"_s, u"check box"_s,   u"radio button"_s, u"slider"_s,
        u"text"_s,        u"password text"_s, u"spin button"_s, u"combo box"_s,    u"menu item"_s,
        u"page tab"_s,    u"link"_s,          u"entry"_s};
    return roles.contains(object.role);
}

} // namespace tallowin::test
