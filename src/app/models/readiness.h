#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tallowin {

// What stands between an alert and the person it should wake, as the home screen's readiness
// card and the diagnostics list it.

// How serious one obstacle is: `blocking` means an alarm may go unheard or not arrive at all,
// `limiting` that it still reaches the person, only by fewer ways.
enum class ReadinessLevel { blocking, limiting };

// One obstacle: a stable key ("sound", "notifications", ...), what is wrong and what to do.
class ReadinessRow {
public:
    ReadinessRow(QString key, ReadinessLevel level, QString title, QString action);

    const QString &key() const { return _key; }
    ReadinessLevel level() const { return _level; }
    const QString &title() const { return _title; }
    const QString &action() const { return _action; }
    // What a screen reader says for the row.
    QString accessibleName() const { return _title + QStringLiteral(". ") + _action; }

    bool operator==(const ReadinessRow &) const = default;

private:
    QString _key;
    ReadinessLevel _level;
    QString _title;
    QString _action;
};

// The sound server's default output, as last seen.
struct SoundOutputFacts {
    enum class State { unknown, ok, muted, none };
    State state = State::unknown;
    // The default output's loudest channel, 0..100 (and more: servers allow boosting).
    int volumePercent = 100;

    bool operator==(const SoundOutputFacts &) const = default;
};

struct NotificationFacts {
    // Nothing owns the notification name on the session bus, and nothing would start for it.
    bool serverMissing = false;
    // The server says it holds banners back (unknown counts as off).
    bool doNotDisturb = false;
    // Its own name (GetServerInformation), empty while unknown.
    QString serverName;

    bool operator==(const NotificationFacts &) const = default;
};

// The store waits for the system keyring that holds the pairing (locked: it said so).
enum class KeyringFacts { fine, waiting, locked };

// Everything the rows are made from. A fact that has not been learnt yet is left at its default,
// which raises no row.
struct ReadinessFacts {
    SoundOutputFacts output;
    // This device's own settings: sound off, or its volume at 0.
    bool chimeSoundOff = false;
    bool chimeVolumeZero = false;
    NotificationFacts notifications;
    // The session has a tray (true until known otherwise).
    bool trayAvailable = true;
    KeyringFacts keyring = KeyringFacts::fine;
    // nullopt while unknown.
    std::optional<bool> startAtLogin;
    // The link has not been live for more than a minute.
    bool linkDownLong = false;

    bool operator==(const ReadinessFacts &) const = default;
};

// Below this the default output is too quiet to count on.
constexpr int kQuietOutputPercent = 20;

// The obstacles, most serious first; empty when ready to ring.
QList<ReadinessRow> readinessRows(const ReadinessFacts &facts);

} // namespace tallowin
