/*
 * Watches the session bus through a dbus-monitor child process and rebuilds notification calls,
 * their replies and close signals from its printed text. poll() cuts the output into lines,
 * _parse() gathers the fields of one message in shared members, and _finishMessage() files the
 * result and resets those members. Nothing is parsed in the background: the accessors poll, so a
 * caller sees what had been printed by then. Nothing is recorded until start() has launched the
 * process.
 */
#include "notification_monitor.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>

namespace tallowin::test {

using namespace Qt::StringLiterals;

NotificationMonitor::NotificationMonitor() = default;

NotificationMonitor::~NotificationMonitor()
{
    stop();
}

bool NotificationMonitor::start()
{
    _process.setProgram(u"dbus-monitor"_s);
    // Replies carry no interface to filter by, so all method returns are let in and later matched
    // by serial.
    _process.setArguments({u"--session"_s, u"--monitor"_s,
                           u"type='method_call',interface='org.freedesktop.Notifications'"_s,
                           u"type='signal',interface='org.freedesktop.Notifications'"_s,
                           u"type='method_return'"_s});
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start();
    if (!_process.waitForStarted(5'000))
        return false;
    // The bus greets a new monitor with NameAcquired/NameLost; once printed, monitoring is on.
    const QDeadlineTimer deadline(5'000);
    while (!deadline.hasExpired()) {
        // Output that arrived before the wait does not make waitForReadyRead() return true, so the
        // buffer is checked as well.
        if (_process.waitForReadyRead(100) || _process.bytesAvailable() > 0) {
            poll();
            return true;
        }
    }
    return false;
}

void NotificationMonitor::stop()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.terminate();
    if (!_process.waitForFinished(3'000)) {
        _process.kill();
        _process.waitForFinished(2'000);
    }
}

void NotificationMonitor::poll()
{
    // A read may end in the middle of a line. With "ab", a newline and "cd", only "ab" is parsed
    // and "cd" waits for the next read, which also keeps multi-byte characters whole.
    _pending += _process.readAllStandardOutput();
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = _pending.indexOf('\n', start);
        if (end < 0)
            break;
        _parse(QString::fromUtf8(_pending.mid(start, end - start)));
        start = end + 1;
    }
    _pending.remove(0, start);
}

const QList<NotificationMonitor::Posted> &NotificationMonitor::posted()
{
    poll();
    return _posted;
}

QList<NotificationMonitor::Posted>
NotificationMonitor::postedMatching(const std::function<bool(const Posted &)> &match)
{
    // Copies, because a later poll may add to the list or fill in a server id.
    QList<Posted> out;
    for (const Posted &p : posted()) {
        if (match(p))
            out.append(p);
    }
    return out;
}

const QList<quint32> &NotificationMonitor::closeCalls()
{
    poll();
    return _closeCalls;
}

const QList<NotificationMonitor::Closed> &NotificationMonitor::closedSignals()
{
    poll();
    return _closed;
}

std::optional<NotificationMonitor::Posted>
NotificationMonitor::waitForPosted(const std::function<bool(const Posted &)> &match, int timeoutMs)
{
    std::optional<Posted> found;
    (void)QTest::qWaitFor(
        [&] {
            for (const Posted &p : posted()) {
                // serverId stays 0 until the reply to the call is read, so a match also means the
                // server has answered.
                if (p.serverId != 0 && match(p)) {
                    found = p;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

void NotificationMonitor::_parse(const QString &line)
{
    // Groups 7 and 8 are optional: a missing reply serial is read as 0, a missing member as empty
    // text.
    static const QRegularExpression header(
        u"^(method call|method return|signal|error) time=(\\d+)\\.(\\d{6}) sender=(\\S+) -> "
        "destination=(\\S+) serial=(\\d+)(?: reply_serial=(\\d+))?(?:.*member=(\\w+))?"_s);
    if (!line.startsWith(u' ')) {
        // A line without indentation starts a new message, so the one before it is filed first,
        // while the members still hold its fields.
        _finishMessage();
        const auto m = header.match(line);
        if (!m.hasMatch())
            return;
        const QString type = m.captured(1);
        const QString member = m.captured(8);
        // Microseconds as one number: time=12.000345 becomes 12000345.
        _timeUs = m.captured(2).toLongLong() * 1'000'000 + m.captured(3).toLongLong();
        _sender = m.captured(4);
        _destination = m.captured(5);
        _serial = m.captured(6).toLongLong();
        _replySerial = m.captured(7).toLongLong();
        if (type == u"method call"_s && member == u"Notify"_s)
            _kind = Kind::notify;
        else if (type == u"method call"_s && member == u"CloseNotification"_s)
            _kind = Kind::closeCall;
        else if (type == u"signal"_s && member == u"NotificationClosed"_s)
            _kind = Kind::closedSignal;
        else if (type == u"method return"_s)
            _kind = Kind::reply;
        return;
    }
    if (_kind == Kind::none)
        return;
    const QString trimmed = line.trimmed();
    // Only top-level arguments (three spaces of indentation) count; the hints dictionary is
    // searched for the urgency alone.
    const bool topLevel = line.startsWith(u"   "_s) && !line.startsWith(u"    "_s);
    // The hint's value is printed on the line after its key, so the flag covers just that one
    // line.
    if (_nextIsUrgency) {
        static const QRegularExpression byteValue(u"byte (\\d+)"_s);
        const auto m = byteValue.match(trimmed);
        if (m.hasMatch())
            _urgency = m.captured(1).toInt();
        _nextIsUrgency = false;
    }
    if (trimmed == u"string \"urgency\""_s) {
        _nextIsUrgency = true;
        return;
    }
    if (topLevel && trimmed == u"array ["_s)
        ++_arrays;
    // The first array of a Notify call is its actions, one string per line inside it.
    if (_kind == Kind::notify && _arrays == 1 && line.startsWith(u"      string \""_s) &&
        !line.startsWith(u"       "_s) && trimmed.endsWith(u'"')) {
        // Drops the eight characters before the text and the closing quote: string "abc" has 12
        // characters, so 3 are taken from position 8.
        _actions.append(trimmed.mid(8, trimmed.size() - 9));
        return;
    }
    if (!topLevel)
        return;
    if (trimmed.startsWith(u"string \""_s) && trimmed.endsWith(u'"'))
        _strings.append(trimmed.mid(8, trimmed.size() - 9));
    else if (trimmed.startsWith(u"uint32 "_s) || trimmed.startsWith(u"int32 "_s))
        _numbers.append(trimmed.section(u' ', 1, 1).toLongLong());
    else
        return;
    // dbus-monitor may print a message in pieces: each kind is done once its last needed number
    // is in, which also settles the final message of a quiet bus.
    const qsizetype needed = _kind == Kind::notify || _kind == Kind::closedSignal ? 2 : 1;
    // A Notify prints its replaced id near the start and its timeout last, so the second number
    // comes after the strings, actions and hints.
    if (_numbers.size() >= needed)
        _finishMessage();
}

void NotificationMonitor::_finishMessage()
{
    switch (_kind) {
    case Kind::notify:
        if (_strings.size() >= 4 && _numbers.size() >= 2) {
            Posted p;
            p.callUs = _timeUs;
            p.sender = _sender;
            p.serial = _serial;
            // Position 1 is the icon, which is not kept.
            p.appName = _strings.at(0);
            p.summary = _strings.at(2);
            p.body = _strings.at(3);
            p.replacesId = quint32(_numbers.at(0));
            p.expireTimeoutMs = int(_numbers.at(1));
            p.urgency = _urgency;
            p.actions = _actions;
            _posted.append(p);
        }
        break;
    case Kind::closeCall:
        if (!_numbers.isEmpty())
            _closeCalls.append(quint32(_numbers.first()));
        break;
    case Kind::closedSignal:
        if (_numbers.size() >= 2)
            _closed.append({_timeUs, quint32(_numbers.at(0)), quint32(_numbers.at(1))});
        break;
    case Kind::reply:
        if (!_numbers.isEmpty()) {
            // Serials are unique only per connection, so the caller's name is compared too: a
            // Notify from :1.5 with serial 7 is answered by a reply to :1.5 with reply serial 7.
            for (Posted &p : _posted) {
                if (p.serverId == 0 && p.sender == _destination && p.serial == _replySerial) {
                    p.serverId = quint32(_numbers.first());
                    p.replyUs = _timeUs;
                    break;
                }
            }
        }
        break;
    case Kind::none:
        break;
    }
    // With the kind at none, the rest of the message's lines are skipped and a second call files
    // nothing.
    _kind = Kind::none;
    _strings.clear();
    _numbers.clear();
    // -1 stands for a call without an urgency hint.
    _urgency = -1;
    _nextIsUrgency = false;
    _actions.clear();
    _arrays = 0;
}

} // namespace tallowin::test
