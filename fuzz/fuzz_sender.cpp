// A stored sender (another person's trigger, shared as text): decoded, checked as a trigger URL,
// turned into the URL that is called, and written again.
#include "fuzz_support.h"

#include "link/sender_client.h"
#include "models/sender.h"

#include <QUrl>

using namespace tallowin;

namespace {

// An absent text counts as valid, since there is nothing to encode.
bool validText(const std::optional<QString> &text)
{
    return !text || text->isValidUtf16();
}

// The value of the first query parameter of that name, form-decoded.
std::optional<QString> formValue(const QUrl &url, const QString &name)
{
    // Split while still encoded: decoding first would turn %26 inside a value into a separator and
    // cut the value short.
    const QStringList parts = url.query(QUrl::FullyEncoded).split(u'&');
    for (const QString &part : parts) {
        const qsizetype eq = part.indexOf(u'=');
        const auto decode = [](QString text) {
            // Plus signs become spaces before percent-decoding, so an encoded plus survives:
            // a+b%2Bc gives "a b+c". In the other order it would end up as a space.
            return QUrl::fromPercentEncoding(text.replace(u'+', u' ').toUtf8());
        };
        // Cuts at the first equals sign, so later ones stay in the value. A part without one is
        // skipped, while "title=" gives an empty text rather than no result.
        if (eq >= 0 && decode(part.left(eq)) == name)
            return decode(part.mid(eq + 1));
    }
    return std::nullopt;
}

} // namespace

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
    std::optional<Sender> sender;
    try {
        sender = Sender::tryParse(*object);
    } catch (const SenderFormatError &) {
        return 0;
    }
    if (!sender)
        return 0;

    // problemWith gives a value when the URL is unfit, so the request is built only for accepted
    // URLs. The round trip further down runs for the others as well.
    if (!Sender::problemWith(sender->url())) {
        const QUrl url = SenderClient::requestUrl(*sender);
        const QUrl given(sender->url());
        if (!url.isValid() || url.scheme() != given.scheme() || url.host() != given.host())
            fuzz::fail("the called URL leaves the trigger's host", url.toString());
        // The title and body reach the trigger intact.
        for (const auto &[name, text] : {std::pair{QStringLiteral("title"), sender->title()},
                                         std::pair{QStringLiteral("body"), sender->body()}}) {
            // Absent or blank texts are not looked for in the query, and a lone surrogate could
            // not come through UTF-8 unchanged.
            if (!text || text->trimmed().isEmpty() || !text->isValidUtf16())
                continue;
            // The trimmed text is expected, so " hi " must arrive as "hi". A missing parameter
            // gives an empty optional, which equals no text and so fails too.
            if (formValue(url, name) != text->trimmed())
                fuzz::fail("a sender's text does not reach the trigger intact", name);
        }
    }

    // A lone surrogate is replaced when written as UTF-8, so such a sender would read back
    // differently without any error in the encoder.
    if (!sender->id().isValidUtf16() || !sender->name().isValidUtf16() ||
        !sender->url().isValidUtf16() || !validText(sender->title()) || !validText(sender->body()))
        return 0;
    const std::optional<QJsonObject> written = fuzz::objectOf(sender->toJsonText());
    if (!written)
        fuzz::fail("a sender's text is not a JSON object", QString::fromUtf8(sender->toJsonText()));
    try {
        // Both sides are optionals and sender holds a value here, so a tryParse that returns
        // nothing also counts as a mismatch.
        if (Sender::tryParse(*written) != sender)
            fuzz::fail("a sender reads back as another", QString::fromUtf8(sender->toJsonText()));
    } catch (const SenderFormatError &error) {
        fuzz::fail("a sender's own text is refused", error.message());
    }
    (void)Sender::listToJsonText({*sender, *sender});
    return 0;
}
