#pragma once

#include <QObject>
#include <QString>

namespace tallowin {

// Process-wide news about the store, for the screens.
class StoreNotifier : public QObject {
    Q_OBJECT
public:
    bool waitingForKeyring() const { return _waiting; }
    QString keyringError() const { return _keyringError; }
    // For the store: emits waitingForKeyringChanged when `waiting` changes.
    void setWaitingForKeyring(bool waiting, const QString &error);

Q_SIGNALS:
    // The store's open() waits for the system keyring, which holds this device's secrets (or has
    // stopped waiting: it answered).
    void waitingForKeyringChanged(bool waiting);

private:
    bool _waiting = false;
    QString _keyringError;
};

} // namespace tallowin
