// Ring events: from a frame's text and object, and from the service message the alarm service
// sends the screens (and any other map a message may hold), with the status message's decoder
// beside them.
#include "fuzz_support.h"

#include "alarm/alarm_task_handler.h"
#include "core/clock.h"
#include "core/ordered_json.h"
#include "models/link_status.h"
#include "models/ring_event.h"

#include <QJsonDocument>
#include <QSet>
#include <QVariantMap>

using namespace tallowin;

namespace {

// A set drops order and repeats, so a caller finds a repeated name by comparing sizes: vars named
// a, a, b have size 3 but give a set of 2.
QSet<QString> namesOf(const RingVars &vars)
{
    QSet<QString> names;
    for (const auto &var : vars)
        names.insert(var.first);
    return names;
}

// Turns a RingFormatError into an empty result, so a refused ring and input that is no ring look
// the same to the caller. Any other exception passes through and ends the run.
template <typename Parse>
std::optional<RingEvent> parsed(Parse parse)
{
    try {
        return parse();
    } catch (const RingFormatError &) {
        return std::nullopt;
    }
}

void checkMessageRoundTrip(const RingEvent &event)
{
    // Called without parsed(), so a RingFormatError escapes here: a message that ringMessage built
    // from an accepted event may not be refused.
    const std::optional<RingEvent> back =
        RingEvent::tryParse(AlarmTaskHandler::ringMessage(event, true), Clock::instance().nowUs());
    if (!back)
        fuzz::fail("the ring message of an event is not read back", event.id());
    // Compared getter by getter. The clock reading given to tryParse is not compared, as the two
    // decodes take theirs at different moments.
    const bool same = back->id() == event.id() && back->chime() == event.chime() &&
                      back->chimeVersion() == event.chimeVersion() &&
                      back->title() == event.title() && back->body() == event.body() &&
                      back->vars() == event.vars() && back->atMs() == event.atMs() &&
                      back->ttl() == event.ttl() && back->source() == event.source() &&
                      back->sourceName() == event.sourceName() && back->seq() == event.seq() &&
                      back->replay() == event.replay();
    if (!same)
        fuzz::fail("the ring message of an event reads back as another event", event.id());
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
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // Text that does not parse gives a null document, so it stops here just as an array does.
    if (!document.isObject())
        return 0;
    const QJsonObject object = document.object();

    // The scanner that keeps the written order of members must read every object the JSON
    // reader reads, with the same names.
    const auto members = json::objectMembers(text);
    if (!members)
        fuzz::fail("a JSON object the reader accepts has no members in written order");
    QSet<QString> written;
    for (const auto &member : *members)
        written.insert(member.first);
    const QStringList keys = object.keys();
    // Compared as sets because QJsonObject holds a name once: for {"a":1,"a":2} it has the single
    // key a, and a second a among the scanned members must not count as a difference.
    if (written != QSet<QString>(keys.cbegin(), keys.cend()))
        fuzz::fail("the members in written order are not the object's members");

    const auto fromText =
        parsed([&] { return RingEvent::tryParse(object, text, Clock::instance().nowUs()); });
    const auto fromObject =
        parsed([&] { return RingEvent::tryParse(object, Clock::instance().nowUs()); });
    // The overload that also gets the text and the one that gets only the object must agree on
    // whether this is a ring; a refusal by both counts as agreement.
    if (fromText.has_value() != fromObject.has_value())
        fuzz::fail("the frame's text changes whether it is a ring");
    if (fromText) {
        // Only names are compared between the two, not values or order. The size test then catches
        // a name listed twice in the vars taken from the text.
        if (namesOf(fromText->vars()) != namesOf(fromObject->vars()) ||
            fromText->vars().size() != namesOf(fromText->vars()).size())
            fuzz::fail("vars differ between text and object, or a name repeats");
        checkMessageRoundTrip(*fromText);
        (void)fromText->isExpired(Clock::instance().nowUs());
        // The whole input serves as the template, so one input shapes both the vars and the text
        // they are put into. The result is not checked; rendering only has to finish.
        const QString rendered = fromText->render(QString::fromUtf8(text));
        (void)rendered;
    }

    // Service messages: whatever map arrives, the decoders must keep to their results.
    const QVariantMap message = object.toVariantMap();
    (void)parsed([&] { return RingEvent::tryParse(message, Clock::instance().nowUs()); });
    (void)LinkStatus::fromMap(message);
    return 0;
}
