// One history entry as stored: decoded, and written again in the documented key order, which must
// decode to the same entry.
#include "fuzz_support.h"

#include "models/alert_record.h"

#include <QJsonDocument>

using namespace tallowin;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<QJsonObject> object = fuzz::objectOf(fuzz::bytesOf(data, size));
    if (!object)
        return 0;
    std::optional<AlertRecord> record;
    try {
        record = AlertRecord::fromJson(*object);
    } catch (const AlertRecordFormatError &) {
        return 0;
    }
    (void)record->state();
    // A text that is not valid UTF-16 (a lone surrogate escape) cannot survive UTF-8.
    for (const QString *text :
         {&record->id(), &record->chime(), &record->title(), &record->body(), &record->outcome()}) {
        if (!text->isValidUtf16())
            return 0;
    }
    const std::optional<QJsonObject> written = fuzz::objectOf(record->toJsonText());
    if (!written)
        fuzz::fail("an entry's text is not a JSON object", QString::fromUtf8(record->toJsonText()));
    if (*written != record->toJson())
        fuzz::fail("the entry's text and object differ", QString::fromUtf8(record->toJsonText()));
    try {
        if (AlertRecord::fromJson(*written) != *record)
            fuzz::fail("an entry reads back as another", QString::fromUtf8(record->toJsonText()));
    } catch (const AlertRecordFormatError &error) {
        fuzz::fail("an entry's own text is refused", error.message());
    }
    return 0;
}
