/*
 * Turns a snapshot of facts about sound, keyring, link, login, notifications and tray into the
 * list of obstacles shown to the user. readinessRows asks two helpers for the keyring and sound
 * rows and builds the others itself, appending each as its condition holds. The code keeps no
 * state and queries nothing, so the result depends on the given facts alone. Each key appears at
 * most once in a result, because every group of facts adds one row or none.
 */
#include "models/readiness.h"

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

ReadinessRow::ReadinessRow(QString key, ReadinessLevel level, QString title, QString action)
    : _key(std::move(key)), _level(level), _title(std::move(title)), _action(std::move(action))
{}

namespace {

// Returns the first obstacle that matches, so several sound problems still give one row: with the
// switch off and the output muted, only the switch is named until it is turned on.
std::optional<ReadinessRow> soundRow(const ReadinessFacts &f)
{
    // Key and level are fixed here, so a merely quiet output is as blocking as a missing one.
    const auto row = [](QString title, QString action) {
        return ReadinessRow(u"sound"_s, ReadinessLevel::blocking, std::move(title),
                            std::move(action));
    };
    // Our own switches first: they are the quickest to fix, right below the card.
    if (f.chimeSoundOff)
        return row(u"Sound is off on this device"_s,
                   u"Alarms show without a sound. Switch on \u201cPlay sound\u201d below."_s);
    if (f.chimeVolumeZero)
        return row(u"The volume here is 0%"_s,
                   u"Alarms ring silently. Raise the volume under \u201cThis device\u201d."_s);
    switch (f.output.state) {
    case SoundOutputFacts::State::none:
        return row(u"No sound output"_s, u"Alarms ring silently until speakers or headphones "
                                         u"are connected and the sound server runs."_s);
    case SoundOutputFacts::State::muted:
        return row(u"The computer\u2019s sound is muted"_s,
                   u"Alarms ring silently. Unmute it from the desktop\u2019s sound settings."_s);
    // The bound is exclusive: 19 gives a row, while 20 or a boosted 130 leaves the switch and ends
    // in nullopt.
    case SoundOutputFacts::State::ok:
        if (f.output.volumePercent < kQuietOutputPercent)
            return row(u"The computer\u2019s volume is at "_s +
                           QString::number(f.output.volumePercent) + u'%',
                       u"An alarm may not wake you. Turn it up to at least "_s +
                           QString::number(kQuietOutputPercent) + u"%."_s);
        break;
    case SoundOutputFacts::State::unknown:
        break;
    }
    return std::nullopt;
}

// Waiting and locked are both blocking and share one key; they differ only in what the user is
// told to do.
std::optional<ReadinessRow> keyringRow(KeyringFacts keyring)
{
    const auto row = [](QString title, QString action) {
        return ReadinessRow(u"keyring"_s, ReadinessLevel::blocking, std::move(title),
                            std::move(action));
    };
    switch (keyring) {
    case KeyringFacts::waiting:
        return row(u"Waiting for the system keyring"_s,
                   u"It holds this device\u2019s pairing. Alarms arrive once it answers."_s);
    case KeyringFacts::locked:
        return row(u"The system keyring is locked"_s,
                   u"Unlock it (log in again, or open your keyring app) to start listening."_s);
    case KeyringFacts::fine:
        break;
    }
    return std::nullopt;
}

} // namespace

QList<ReadinessRow> readinessRows(const ReadinessFacts &f)
{
    QList<ReadinessRow> rows;
    // Most serious first: nothing arrives, then nothing is heard, then fewer ways to notice.
    if (auto row = keyringRow(f.keyring))
        rows << *row;
    // Independent of the keyring row: when both facts hold, both rows appear, the keyring first.
    if (f.linkDownLong)
        rows << ReadinessRow(u"link"_s, ReadinessLevel::blocking,
                             u"Not connected for over a minute"_s,
                             u"Alarms cannot arrive. The status card says why."_s);
    if (auto row = soundRow(f))
        rows << *row;
    // Comparing the optional with false matches only a known false. Writing !f.startAtLogin would
    // test for presence instead, giving a row while the value is unknown and none when it is known
    // to be off.
    if (f.startAtLogin == false)
        rows << ReadinessRow(u"login"_s, ReadinessLevel::limiting, u"Start at login is off"_s,
                             u"After a restart nothing rings until you open Tallowin. Switch on "
                             u"\u201cStart at login\u201d below."_s);
    // A missing server hides the do-not-disturb row, as there are no banners to hold back then.
    if (f.notifications.serverMissing)
        rows << ReadinessRow(u"notifications"_s, ReadinessLevel::limiting,
                             u"No notification server"_s,
                             u"Alarms still ring and show their card here, but no desktop "
                             u"banner appears."_s);
    else if (f.notifications.doNotDisturb)
        rows << ReadinessRow(u"notifications"_s, ReadinessLevel::limiting,
                             u"Do not disturb is on"_s,
                             u"Banners stay hidden. The alarm card and its sound still reach "
                             u"you."_s);
    if (!f.trayAvailable)
        rows << ReadinessRow(u"tray"_s, ReadinessLevel::limiting, u"No tray in this session"_s,
                             u"This window is the way to reach Tallowin. Once it is closed, "
                             u"start Tallowin again to bring it back."_s);
    return rows;
}

} // namespace tallowin
