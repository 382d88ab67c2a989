#pragma once

#include "core/failure.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace tallowin {

// The preference file could not be read, or a change did not reach the disk.
class PreferenceError : public Failure {
public:
    using Failure::Failure;
};

// The persistent key-value store under the app's preferences. Values are strings, integers
// (qint64), booleans and, for the store's own bookkeeping, maps of those. Read values through
// preferenceString/-Int/-Bool: a value of another type (a hand edit) reads as absent.
class PreferenceBackend {
public:
    virtual ~PreferenceBackend() = default;

    // Every key as persisted now. Throws PreferenceError when the store cannot be read at all.
    virtual QVariantMap load() = 0;
    // True when nobody changed the persisted store since our own last load() or write(), so a
    // load() would return what the caller already holds.
    virtual bool unchangedSinceLastSync() const = 0;
    // Sets each key to its value, or removes it for an invalid QVariant, all at once, and returns
    // once the change is in the persisted store, where any process reads it (not necessarily
    // flushed to the device). Throws PreferenceError; the persisted store then keeps its
    // previous values.
    virtual void write(const QVariantMap &changes) = 0;
    void write(const QString &key, const QVariant &value) { write(QVariantMap{{key, value}}); }
    // Where the data lives, for log lines and the secret store's scope.
    virtual QString location() const = 0;
};

// The app's preference file: $XDG_CONFIG_HOME/tallowin/tallowin.json (~/.config when unset).
QString defaultPreferencePath();

std::optional<QString> preferenceString(const QVariant &value);
std::optional<qint64> preferenceInt(const QVariant &value);
std::optional<bool> preferenceBool(const QVariant &value);

} // namespace tallowin
