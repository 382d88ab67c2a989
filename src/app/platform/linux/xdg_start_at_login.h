#pragma once

#include "platform/start_at_login.h"

#include <QString>

namespace tallowin {

// Start at login on Linux: the user's XDG autostart entry, or, where the package's systemd user
// unit is installed and the user's service manager answers, that unit (and then the autostart
// entries are kept from starting a second copy).
//
// An entry that this switch wrote is recognised by its exact text (one of the two forms below).
// An entry with any other text is the user's own: it is read, never rewritten or removed.
class XdgStartAtLogin final : public StartAtLogin {
    Q_OBJECT
public:
    explicit XdgStartAtLogin(QObject *parent = nullptr);

    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<void> setEnabled(bool on) override;
    bool isHandMade() const override;

    // $XDG_CONFIG_HOME/autostart/tallowin.desktop.
    static QString entryPath();
    // The entry that starts the program, and the one that keeps a system-wide entry from it.
    static QByteArray enabledEntry();
    static QByteArray disabledEntry();
    static constexpr const char *kUnit = "tallowin.service";

private:
    // Whether the unit path applies: the unit is installed, systemctl is there and answers.
    // Sets `unitEnabled` from its answer.
    QCoro::Task<bool> _unitApplies(bool &unitEnabled);
    QCoro::Task<void> _systemctl(QString verb);
    // The autostart entries' own verdict: the user's entry, else a system-wide one.
    bool _entriesStart() const;
    // Makes the autostart entries start the program (or not) without touching one of the user's.
    void _setEntries(bool on);
};

} // namespace tallowin
