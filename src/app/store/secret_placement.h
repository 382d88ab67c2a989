#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace tallowin {

struct SharedStore;

// Where the secrets live, as the preference file records it: {"in": "keyring" or "file",
// "revision": the count of changes to them (so another process knows to read them again),
// "stored": the keys the keyring holds, "removing": the keys whose entries the keyring still holds
// although they were removed}.
struct SecretsRecord {
    bool known = false; // the file has a record
    bool inKeyring = false;
    qint64 revision = 0;
    QStringList stored;
    QStringList removing;

    static SecretsRecord from(const QVariant &value);
    QVariant toVariant() const;
};

// The credentials (the device token, and the senders: each trigger URL lets its holder ring
// someone) live in the system keyring when there is one, else in the preference file with
// everything else. This is where they move into the keyring, how the keyring is waited for, and
// how a change to them is recorded in the file.
class SecretPlacement {
public:
    static const QStringList &keys();
    static bool isSecret(const QString &key) { return keys().contains(key); }

    // In keyring mode the secrets come from the keyring only: a copy in the file (a hand edit, or
    // a file of an older version) is never newer than the keyring's.
    static void overlay(QVariantMap &fromFile, const QVariantMap &secrets);

    // On open, with the file's values (the record taken out of them): reads the secrets from the
    // keyring, waiting for it as long as it takes, or moves them there from the file when one
    // answers. `values` and `record` are updated to match.
    static QCoro::Task<void> open(std::shared_ptr<SharedStore> s, QVariantMap &values,
                                  SecretsRecord &record);
    // On reload, with the file's values and record as read now: reads the secrets again when
    // another process changed them, else keeps the ones in memory.
    static QCoro::Task<void> reload(std::shared_ptr<SharedStore> s, QVariantMap &values,
                                    SecretsRecord record);
    // Sets (valid value) or removes one secret in the keyring and records the change in the file.
    // Throws when either fails, except a failed removal, which is recorded and retried later.
    static QCoro::Task<void> write(std::shared_ptr<SharedStore> s, QString key, QVariant value);
    // Removes the keyring entries of secrets that were removed while the keyring failed, and
    // records the ones that are gone.
    static QCoro::Task<void> retryRemovals(std::shared_ptr<SharedStore> s);
};

} // namespace tallowin
