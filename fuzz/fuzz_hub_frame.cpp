// Text frames from the hub, through the live link's frame handler: what it hands on (rings,
// answered ids) and what it stores (the cursor).
#include "fuzz_support.h"
#include "probes.h"

#include "link/obrin_connection.h"
#include "store/store.h"

#include <QJsonValue>

#include <algorithm>
#include <memory>
#include <optional>

using namespace tallowin;

namespace {

ObrinConnection *hubLink = nullptr;
// Held for the process, like the link they listen to.
std::unique_ptr<StreamSubscription> rings;
std::unique_ptr<StreamSubscription> answers;
std::optional<RingEvent> ring;
std::optional<QString> answered;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialize(argc, argv);
    hubLink = new ObrinConnection(Store());
    rings = std::make_unique<StreamSubscription>(
        hubLink->events().listen([](const RingEvent &event) { ring = event; }));
    answers = std::make_unique<StreamSubscription>(
        hubLink->answered().listen([](const QString &id) { answered = id; }));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::resetStore(std::nullopt);
    Store store = fuzz::run(Store::open());
    ring.reset();
    answered.reset();

    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    test::ObrinConnectionProbe::handleFrame(*hubLink, text);
    fuzz::settle();

    const std::optional<QJsonObject> frame = fuzz::objectOf(text.toUtf8());
    const QJsonValue kind = frame ? frame->value(u"t") : QJsonValue();
    if (ring) {
        if (kind != QJsonValue(QStringLiteral("ring")))
            fuzz::fail("a ring came from a frame of another kind");
        // The cursor never moves backwards and covers every ring handed on.
        if (store.cursor() < std::max<qint64>(ring->seq(), 0))
            fuzz::fail("the cursor stays behind a ring's seq", QString::number(store.cursor()) +
                                                                   QStringLiteral(" < ") +
                                                                   QString::number(ring->seq()));
    }
    if (answered) {
        if (kind != QJsonValue(QStringLiteral("answered")) || answered->isEmpty())
            fuzz::fail("an answered id came from something else than an answered frame");
    }
    if (store.cursor() < 0)
        fuzz::fail("negative cursor");
    return 0;
}
