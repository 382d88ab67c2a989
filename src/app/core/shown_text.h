#pragma once

#include <QString>

namespace tallowin {

// Texts from the hub can be of any length; a label or a notification laid out with megabytes of
// text stalls the event loop for minutes. What is shown or kept is cut to these lengths.
inline constexpr qsizetype kShownTextChars = 1000;
inline constexpr qsizetype kKeptTextChars = 4000;

// The text cut to at most `limit` characters, with an ellipsis when cut; never splits a
// surrogate pair.
QString shownText(const QString &text, qsizetype limit = kShownTextChars);

} // namespace tallowin
