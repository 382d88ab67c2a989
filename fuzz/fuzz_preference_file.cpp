// Whole preference files, as a hand edit, a disk fault or an older version may leave them: the
// store opens on them (an unreadable one is set aside), reads every key, and a write keeps every
// member it does not change.
#include "fuzz_support.h"

#include "store/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <limits>

using namespace tallowin;

namespace {

const QStringList kMoved = {QStringLiteral("device_token"), QStringLiteral("senders"),
                            QStringLiteral("secrets"), QStringLiteral("cursor")};

QByteArray fileText()
{
    QFile file(fuzz::preferencePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether UTF-8 can hold every text in it: a lone surrogate (written as an escape) cannot, and
// turns into U+FFFD when the file is written again.
bool representable(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().isValidUtf16();
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue &element) { return representable(element); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.key().isValidUtf16() || !representable(it.value()))
                return false;
        }
    }
    return true;
}

void removeSetAside()
{
    const QFileInfo file(fuzz::preferencePath());
    QDir folder = file.dir();
    const QStringList aside =
        folder.entryList({file.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
    for (const QString &name : aside)
        folder.remove(name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = fuzz::bytesOf(data, size);
    fuzz::resetStore(text);
    removeSetAside();
    const std::optional<QJsonObject> original = fuzz::objectOf(text);

    Store store;
    try {
        store = fuzz::run(Store::open());
    } catch (const StoreError &error) {
        fuzz::fail("the store does not open on a file it can read", error.message());
    }
    (void)store.isPaired();
    (void)store.deviceToken();
    (void)store.deviceId();
    (void)store.deviceName();
    (void)store.baseUrl();
    (void)store.cursor();
    (void)store.chimes();
    (void)store.settings();
    (void)store.recentAlerts();
    (void)store.pendingDismissals();
    (void)store.senders();
    (void)store.serviceGeneration();

    const qint64 cursor = store.cursor();
    if (cursor == std::numeric_limits<qint64>::max())
        return 0;
    fuzz::run(store.setCursor(cursor + 1));
    if (store.cursor() != cursor + 1)
        fuzz::fail("the cursor did not move");
    fuzz::run(store.reload());

    const std::optional<QJsonObject> written = fuzz::objectOf(fileText());
    if (!written)
        fuzz::fail("the store wrote a file it cannot read", QString::fromUtf8(fileText()));
    if (written->value(u"cursor").toInteger(-1) != cursor + 1)
        fuzz::fail("the written cursor is not the cursor");
    // Members the write did not change are kept as they were, unknown ones included.
    if (original) {
        for (auto it = original->begin(); it != original->end(); ++it) {
            if (kMoved.contains(it.key()) || !it.key().isValidUtf16() || !representable(it.value()))
                continue;
            if (written->value(it.key()) != it.value())
                fuzz::fail("a member changed by a write to another", it.key());
        }
    }
    return 0;
}
