/*
 * Turns the program's start at login on and off, through a systemd user unit where one is
 * installed and systemctl knows its state, and otherwise through a desktop entry in the user's
 * autostart directory. setEnabled first refuses a change that a hand-made entry would contradict,
 * then switches the unit or the entry, and emits changed() last, so a thrown StartAtLoginError
 * means no signal. No state is cached: files and systemctl are asked again on each call. An entry
 * counts as the program's own only if its bytes equal one of the two texts built here.
 */
#include "platform/linux/xdg_start_at_login.h"

#include "core/log.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

namespace {

constexpr int kSystemctlTimeoutMs = 10'000;

QString configHome()
{
    const QString set = qEnvironmentVariable("XDG_CONFIG_HOME");
    return set.isEmpty() ? QDir::homePath() + u"/.config"_s : set;
}

// An unset and an empty variable both give the fallback. Empty parts are dropped, so "/a::/b"
// yields "/a" and "/b".
QStringList listFrom(const char *variable, const QString &fallback)
{
    QString value = qEnvironmentVariable(variable);
    if (value.isEmpty())
        value = fallback;
    return value.split(u':', Qt::SkipEmptyParts);
}

// The first system-wide autostart entry of ours (one the package installed), or empty.
QString systemEntryPath()
{
    for (const QString &dir : listFrom("XDG_CONFIG_DIRS", u"/etc/xdg"_s)) {
        const QString path = dir + u"/autostart/tallowin.desktop"_s;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

// Where systemd looks for user units (those that a package installs among them).
bool unitInstalled()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + u"/.local/share"_s;
    // Order does not matter here, since one existing file in some directory is enough.
    QStringList dirs{configHome() + u"/systemd/user"_s, u"/etc/systemd/user"_s,
                     dataHome + u"/systemd/user"_s};
    for (const QString &dir : listFrom("XDG_DATA_DIRS", u"/usr/local/share:/usr/share"_s))
        dirs << dir + u"/systemd/user"_s;
    dirs << u"/usr/lib/systemd/user"_s << u"/lib/systemd/user"_s;
    for (const QString &dir : std::as_const(dirs)) {
        if (QFileInfo::exists(dir + u'/' + QString::fromLatin1(XdgStartAtLogin::kUnit)))
            return true;
    }
    return false;
}

// Whether a desktop entry starts its program: not hidden, not switched off the GNOME way.
bool entryStarts(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Keys count only inside [Desktop Entry]; those in other groups, such as actions, say nothing
    // about the start.
    bool inMain = false;
    bool starts = true;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain)
            continue;
        const int eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed().toLower();
        // Either key alone switches the entry off, and no later line switches it on again. The
        // value was lowercased, so "True" matches, while key names are compared exactly.
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false"))
            starts = false;
    }
    return starts;
}

// An unreadable file and an empty one both come back as empty text.
QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Built outside the coroutines: g++ 12 cannot keep an initializer list's array in a coroutine.
QStringList systemctlArgs(const QString &verb)
{
    return {u"--user"_s, verb, QString::fromLatin1(XdgStartAtLogin::kUnit)};
}

// Tells an answer about the unit from other output: "masked" is a state, while an empty string is
// not and sends the caller to the autostart entry.
bool isUnitState(const QByteArray &state)
{
    static const QList<QByteArray> known{"enabled",  "enabled-runtime", "disabled",       "static",
                                         "indirect", "linked",          "linked-runtime", "masked"};
    return known.contains(state);
}

bool isEnabledState(const QByteArray &state)
{
    return state == "enabled" || state == "enabled-runtime";
}

// Part of both entry texts, and so of the comparison in isHandMade().
constexpr const char kHeader[] =
    "# Written by Tallowin's \"Start at login\" switch, which rewrites or removes it.\n"
    "# Edit it and Tallowin leaves it as it is.\n";

} // namespace

XdgStartAtLogin::XdgStartAtLogin(QObject *parent) : StartAtLogin(parent) {}

QString XdgStartAtLogin::entryPath()
{
    return configHome() + u"/autostart/tallowin.desktop"_s;
}

// isHandMade() compares byte for byte, so after any change to this text, entries written with the
// former text count as hand-made and are no longer rewritten or removed.
QByteArray XdgStartAtLogin::enabledEntry()
{
    return QByteArray(kHeader) + "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Tallowin\n"
                                 "Comment=Rings this computer when one of your alerts goes off\n"
                                 "Exec=tallowin --hidden\n"
                                 "Icon=tallowin\n"
                                 "Terminal=false\n"
                                 "NoDisplay=true\n"
                                 "X-GNOME-Autostart-enabled=true\n"
                                 "X-GNOME-UsesNotifications=true\n";
}

QByteArray XdgStartAtLogin::disabledEntry()
{
    // Hidden: the session treats the system-wide entry of the same name as removed.
    return QByteArray(kHeader) + "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=Tallowin\n"
                                 "Exec=tallowin --hidden\n"
                                 "Hidden=true\n";
}

bool XdgStartAtLogin::isHandMade() const
{
    const QString path = entryPath();
    if (!QFileInfo::exists(path))
        return false;
    const QByteArray text = fileText(path);
    // An existing file that cannot be read lands here with empty text, matches neither and is left
    // alone as hand-made.
    return text != enabledEntry() && text != disabledEntry();
}

bool XdgStartAtLogin::_entriesStart() const
{
    const QString own = entryPath();
    // The user's entry hides the system-wide one of the same name even when it starts nothing, so
    // the system one is looked at only if there is no own file.
    if (QFileInfo::exists(own))
        return entryStarts(own);
    const QString system = systemEntryPath();
    return !system.isEmpty() && entryStarts(system);
}

// Returns whether the unit is the switch to use, and through the reference whether it is on;
// "disabled" gives true with unitEnabled false. The reference must outlive the suspended
// coroutine, which holds while callers await it at once on a local.
QCoro::Task<bool> XdgStartAtLogin::_unitApplies(bool &unitEnabled)
{
    unitEnabled = false;
    if (!unitInstalled() || QStandardPaths::findExecutable(u"systemctl"_s).isEmpty())
        co_return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The result of the start is not needed: without a process the output stays empty and fails
    // the state check below.
    co_await qCoro(process).start(u"systemctl"_s, systemctlArgs(u"is-enabled"_s));
    co_await qCoro(process).waitForFinished(kSystemctlTimeoutMs);
    const QByteArray state = process.readAllStandardOutput().trimmed();
    // "disabled" comes with a failing exit status too; a manager that does not answer says
    // nothing on standard output.
    if (!isUnitState(state))
        co_return false;
    unitEnabled = isEnabledState(state);
    co_return true;
}

// The verb is taken by value, so the coroutine keeps its own copy across suspensions. Channels are
// merged so that what systemctl prints as an error ends up in the exception's text.
QCoro::Task<void> XdgStartAtLogin::_systemctl(QString verb)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const bool started = co_await qCoro(process).start(u"systemctl"_s, systemctlArgs(verb));
    if (!started)
        throw StartAtLoginError(u"Could not run systemctl."_s);
    co_await qCoro(process).waitForFinished(kSystemctlTimeoutMs);
    // Still running after kSystemctlTimeoutMs: it is killed and given up to a second to end before
    // the QProcess is destroyed.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        throw StartAtLoginError(u"systemctl did not answer."_s);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw StartAtLoginError(u"systemctl --user "_s + verb + u" failed: "_s +
                                QString::fromLocal8Bit(process.readAll().trimmed()));
}

QCoro::Task<bool> XdgStartAtLogin::isEnabled()
{
    bool unitEnabled = false;
    const bool unit = co_await _unitApplies(unitEnabled);
    // Either way of starting is enough, so a hand-made entry that starts the program reads as on
    // even with the unit disabled.
    co_return (unit && unitEnabled) || _entriesStart();
}

QCoro::Task<void> XdgStartAtLogin::setEnabled(bool on)
{
    // Checked before anything is touched, so a refusal leaves the unit as it was. A hand-made
    // entry that already does what is asked passes.
    if (isHandMade() && _entriesStart() != on) {
        throw StartAtLoginError(u"Your own autostart entry is left as it is: "_s + entryPath());
    }
    bool unitEnabled = false;
    if (co_await _unitApplies(unitEnabled)) {
        // If systemctl fails, the exception skips the entries, so an autostart entry that worked
        // before still does.
        if (unitEnabled != on)
            co_await _systemctl(on ? u"enable"_s : u"disable"_s);
        // The unit starts the program; an autostart entry must not start a second one.
        _setEntries(false);
    } else {
        _setEntries(on);
    }
    Q_EMIT changed();
}

// Brings the user's file to one of three results: the enabled text when on, the hiding text when
// off with a system-wide entry present, and no file when off without one.
void XdgStartAtLogin::_setEntries(bool on)
{
    const QString path = entryPath();
    if (isHandMade()) {
        if (_entriesStart() == on)
            return;
        // Only with the unit: the user's own entry keeps starting a copy besides it.
        logLine(u"start at login: leaving the hand-made entry "_s + path + u" as it is"_s);
        return;
    }
    QByteArray text;
    if (on)
        text = enabledEntry();
    else if (!systemEntryPath().isEmpty())
        text = disabledEntry(); // the system-wide entry would start it otherwise
    if (text.isEmpty()) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw StartAtLoginError(u"Could not remove "_s + path + u'.');
        return;
    }
    // The file already says this, so it is not written again.
    if (fileText(path) == text)
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the former entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw StartAtLoginError(u"Could not write "_s + path + u": "_s + file.errorString());
}

// Created without a parent, so the caller has to delete it or give it one.
StartAtLogin *createStartAtLogin()
{
    return new XdgStartAtLogin;
}

} // namespace tallowin
