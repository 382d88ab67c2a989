// Answers of the device API, status and body, as pairing and chime sync read them. The first two
// bytes give the HTTP status (100 to 599), the rest is the body.
#include "fuzz_support.h"

#include "link/api_client.h"
#include "models/chime_spec.h"

#include <QJsonArray>

using namespace tallowin;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int status = 100 + (data[0] << 8 | data[1]) % 500;
    const QByteArray body = fuzz::bytesOf(data + 2, size - 2);
    QJsonObject reply;
    try {
        reply = ApiClient::_decode(status, body);
    } catch (const ApiException &error) {
        if (error.message().isEmpty())
            fuzz::fail("a failure without a text to show");
        return 0;
    }
    if (status >= 400)
        fuzz::fail("a failure status was taken as an answer", QString::number(status));

    // Pairing: both texts, or a failure.
    const QJsonValue token = reply.value(u"device_token");
    const QJsonValue deviceId = reply.value(u"device_id");
    (void)(token.isString() && deviceId.isString());

    // Sync: every chime of the list, as the store will read them.
    const QJsonValue chimes = reply.value(u"chimes");
    if (chimes.isArray()) {
        for (const QJsonValue element : chimes.toArray()) {
            if (!element.isObject())
                continue;
            try {
                (void)CachedChime::fromJson(element.toObject());
            } catch (const ChimeFormatError &) {
            }
        }
    }
    const QJsonValue device = reply.value(u"device");
    if (device.isObject())
        (void)device.toObject().value(u"name").toString();
    return 0;
}
