#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tallowin::test {

// One object of a program's accessibility tree as a screen reader reads it.
struct AccessibleObject {
    QString role;
    QString name;
    QString description;
    QStringList states;
    QList<int> path;
    QString kind; // of an event: "focus" or "showing"

    bool has(const QString &state) const { return states.contains(state); }
    // What a screen reader says for it, for messages.
    QString spoken() const { return role + QStringLiteral(" \"") + name + QLatin1Char('"'); }
};

// The session's accessibility bus (at-spi2), started for the tests when no one runs it yet, and
// a client of it (tests/e2e/atspi_client.py) that reads a program's tree and hears its events.
// Programs started with `environment()` publish their widgets on it.
class AccessibilityBus {
public:
    ~AccessibilityBus();

    // Why the bus or its client cannot be had here, or empty.
    static QString missing();
    bool start();
    void stop();
    QString failure() const { return _failure; }

    // The program's showing objects, in tree order (empty when it is not on the bus).
    static QList<AccessibleObject> tree(const QString &application);

    // Starts hearing the program's focus changes and appearing objects.
    bool listen(const QString &application);
    // Waits for an event heard since the last call that matched (or since listening began).
    std::optional<AccessibleObject>
    waitFor(const std::function<bool(const AccessibleObject &)> &match, int timeoutMs);
    // Every event heard so far, and forgets them.
    QList<AccessibleObject> takeEvents();

    static QProcessEnvironment environment(QProcessEnvironment env);

private:
    void _read();

    QProcess _launcher;
    QProcess _listener;
    QByteArray _partial;
    QList<AccessibleObject> _events;
    QString _failure;
};

// Roles a user operates; each needs a name to be spoken.
bool isControl(const AccessibleObject &object);

} // namespace tallowin::test
