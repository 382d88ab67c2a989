#pragma once

#include <QString>

namespace tallowin {

// A form-urlencoded query component: ASCII letters, digits and "-._~" stay, a space becomes "+",
// every other UTF-8 byte becomes "%" and two upper-case hex digits.
QString formEncode(const QString &text);
// The other way: "+" is a space, and "%" escapes are decoded as UTF-8.
QString formDecode(QString text);

} // namespace tallowin
