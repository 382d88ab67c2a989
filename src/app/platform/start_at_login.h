#pragma once

#include "core/failure.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace tallowin {

// The switch could not be applied; the message says why, for the user.
class StartAtLoginError : public Failure {
public:
    using Failure::Failure;
};

// Whether the program starts (hidden, in the tray) when the user logs in, and the switch for it.
class StartAtLogin : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Looks at what is set up now.
    virtual QCoro::Task<bool> isEnabled() = 0;
    // Throws StartAtLoginError.
    virtual QCoro::Task<void> setEnabled(bool on) = 0;
    // The user has set start at login up by hand in a way this switch leaves alone.
    virtual bool isHandMade() const = 0;

    // The platform's, unless a test installed another (nullptr restores it; the caller keeps
    // ownership).
    static StartAtLogin &instance();
    static void setInstance(StartAtLogin *startAtLogin);

Q_SIGNALS:
    // setEnabled changed it.
    void changed();
};

// The platform's adapter.
StartAtLogin *createStartAtLogin();

} // namespace tallowin
