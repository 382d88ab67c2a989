// A chime as the server sends it and the store caches it: lenient about types, but what comes out
// must be usable by the ringer and the alarm card.
#include "fuzz_support.h"

#include "models/chime_spec.h"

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
    std::optional<CachedChime> chime;
    try {
        chime = CachedChime::fromJson(*object);
    } catch (const ChimeFormatError &) {
        return 0;
    }
    const ChimeSpec &spec = chime->spec();
    if (spec.visual().colors().isEmpty())
        fuzz::fail("a chime without colours");
    for (const quint32 color : spec.visual().colors()) {
        if ((color >> 24) != 0xff)
            fuzz::fail("a chime colour that is not opaque", QString::number(color, 16));
    }
    (void)spec.isCritical();
    (void)spec.visual().isVisible();
    (void)spec.audio().isTones();
    (void)spec.audio().isSilent();
    if (const auto asset = spec.audio().builtinAsset()) {
        if (!asset->startsWith(u"sounds/") || !asset->endsWith(u".wav"))
            fuzz::fail("a built-in sound outside sounds/", *asset);
    }
    // Colour texts as the chime JSON carries them.
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (it.value().isString())
            (void)parseHexColor(it.value().toString());
    }
    return 0;
}
