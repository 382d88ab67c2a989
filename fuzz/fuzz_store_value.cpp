// What the store keeps as JSON text under one key, read and changed through the store: whole
// histories, the senders, the settings, the pending dismissals, the chime cache. The first byte
// picks the key, the rest is its text.
#include "fuzz_support.h"

#include "platform/linux/json_preference_backend.h"
#include "store/store.h"

#include <QJsonArray>

#include <array>

using namespace tallowin;

namespace {

// The position in this list is the case number in LLVMFuzzerTestOneInput, so both must change
// together. A first byte of 7 gives 7 % 5 = 2, the settings; index 4, the chimes, falls to the
// default case and is only read.
const std::array kKeys = {QStringLiteral("recent_alerts"), QStringLiteral("senders"),
                          QStringLiteral("settings"), QStringLiteral("pending_dismissals"),
                          QStringLiteral("chimes")};

// Reads every key, whatever the input put under one of them.
void readAll(const Store &store)
{
    (void)store.recentAlerts();
    (void)store.senders();
    (void)store.settings();
    (void)store.pendingDismissals();
    for (const CachedChime &chime : store.chimes()) {
        if (chime.slug().isEmpty())
            fuzz::fail("a cached chime without a slug");
        // Two cached chimes that share a slug but differ would fail here, since a lookup by slug
        // gives just one of them.
        if (store.chime(chime.slug()) != chime)
            fuzz::fail("a chime is not found by its slug", chime.slug());
    }
}

void changeHistory(Store store)
{
    const QList<AlertRecord> before = store.recentAlerts();
    const AlertRecord added(QStringLiteral("fuzz-added"), QStringLiteral("default"),
                            QStringLiteral("t"), QStringLiteral("b"), 1, QStringLiteral("rang"),
                            false, true);
    fuzz::run(store.addAlert(added));
    const QList<AlertRecord> after = store.recentAlerts();
    if (after.isEmpty() || after.first() != added || after.size() > Store::kMaxAlerts)
        fuzz::fail("a new entry does not head the history");
    // Every earlier entry stays, newest first, while there is room.
    qsizetype kept = 1;
    // kept is the place in the new list where the next old entry must stand; it begins at 1
    // because the added entry holds place 0. If the old list is A, fuzz-added, B, the new one must
    // be fuzz-added, A, B: the old entry with the same id is passed over and does not advance
    // kept.
    for (const AlertRecord &alert : before) {
        if (kept == Store::kMaxAlerts)
            break;
        if (alert.id() == added.id())
            continue;
        bool valid = alert.id().isValidUtf16() && alert.chime().isValidUtf16() &&
                     alert.title().isValidUtf16() && alert.body().isValidUtf16() &&
                     alert.outcome().isValidUtf16();
        if (valid && (kept >= after.size() || after.at(kept) != alert))
            fuzz::fail("an earlier entry was lost or changed", alert.id());
        ++kept;
    }
    if (!fuzz::run(store.markAlertAcknowledged(added.id(), 2)))
        fuzz::fail("the new entry cannot be acknowledged");
    if (store.recentAlerts().first().acknowledgedAtMs() != 2)
        fuzz::fail("the acknowledgement was not kept");
}

void changeDismissals(Store store)
{
    fuzz::run(store.queueDismissal(QStringLiteral("fuzz-dismissed"), 3));
    const QList<QJsonObject> pending = fuzz::run(store.takePendingDismissals());
    // The empty check must stand first, because last() needs an entry.
    if (pending.isEmpty() || pending.size() > Store::kMaxPendingDismissals ||
        pending.last().value(u"id") != QJsonValue(QStringLiteral("fuzz-dismissed")))
        fuzz::fail("a queued dismissal is not the last one taken");
    if (!store.pendingDismissals().isEmpty())
        fuzz::fail("taken dismissals stay pending");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QString &key = kKeys[data[0] % kKeys.size()];
    const QString value = QString::fromUtf8(fuzz::bytesOf(data + 1, size - 1));
    JsonPreferenceBackend::Members members;
    members.insert(key, JsonPreferenceBackend::valueText(value));
    // The reset must come before the open, or the process-wide store of the previous input would
    // still be in use.
    fuzz::resetStore(JsonPreferenceBackend::render(members));
    Store store = fuzz::run(Store::open());
    readAll(store);

    switch (data[0] % kKeys.size()) {
    case 0:
        changeHistory(store);
        break;
    case 1: {
        const QList<Sender> senders = store.senders();
        fuzz::run(store.saveSenders(senders));
        // Only the number of senders is compared, while the settings below are compared as a
        // whole.
        if (store.senders().size() != senders.size())
            fuzz::fail("the senders change when saved again");
        break;
    }
    case 2: {
        const DeviceSettings settings = store.settings();
        fuzz::run(store.saveSettings(settings));
        if (store.settings() != settings)
            fuzz::fail("the settings change when saved again");
        break;
    }
    case 3:
        changeDismissals(store);
        break;
    default:
        break;
    }
    // The second pass reads what the change left behind under the key.
    readAll(store);
    return 0;
}
