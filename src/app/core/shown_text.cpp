/*
 * Shortens long text, counting UTF-16 units and the ellipsis towards the limit.
 */
#include "core/shown_text.h"

namespace tallowin {

QString shownText(const QString &text, qsizetype limit)
{
    if (text.size() <= limit || limit < 1)
        return text.size() <= limit ? text : QString();
    qsizetype cut = limit - 1; // room for the ellipsis
    // The low half falls beyond the cut, so the high half goes too.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

} // namespace tallowin
