/*
 * Converts a map of settings to the bytes of an INI file and back. Writing goes through render,
 * which groups keys by section and escapes each key and value; values that are not plain text
 * first become tagged text such as @Size(3 4). Reading goes through parse, which uses readLine to
 * find the section headers and gather each section's raw text, then parseSection uses it again to
 * split that text into entries. unescapeValue undoes the escapes before stringToVariant and
 * listToVariant look at the tags. No state is kept between calls.
 */
#include "platform/ini_format.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

// Both directions follow QSettings' INI rules character for character; the file-format tests
// compare them with QSettings itself on awkward text, so keep the two in step.

namespace tallowin::ini {

namespace {

// Upper case matters to the reader too: unescapeValue finds a digit's value by its index here,
// after raising lower-case letters.
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isHexDigit(char16_t ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// ---- writing ----

void appendEscapedKey(const QString &key, QByteArray &out)
{
    // Works on UTF-16 units, so a character outside the basic plane becomes two %U groups, which
    // the reader joins again simply by appending both.
    for (const QChar qch : key) {
        char16_t ch = qch.unicode();
        // The separator is written as a backslash, so a real backslash must not be: it falls to
        // the percent form below and becomes %5C. A percent sign likewise becomes %25.
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                   (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            // Always two digits, as the reader takes exactly two: U+00E9 becomes %E9.
            out += '%';
            out += kHexDigits[ch / 16];
            out += kHexDigits[ch % 16];
        } else {
            out += "%U";
            char code[4];
            // Filled from the last digit backwards, since ch % 16 yields the lowest digit first:
            // U+20AC gives C, A, 0, 2 and so reads %U20AC.
            for (int i = 3; i >= 0; --i) {
                code[i] = kHexDigits[ch % 16];
                ch >>= 4;
            }
            out.append(code, 4);
        }
    }
}

// Appends one value or list item, quoted where needed. Whatever is already in out stays as it is,
// which is why the quoting at the end works from start and not from the beginning of the buffer.
void appendEscapedString(const QString &text, QByteArray &out)
{
    bool needsQuotes = false;
    // Set after an escape of open length, such as \x1 or \0. A hex digit right after it would be
    // read as part of the number, so that digit has to be escaped as well.
    bool escapeNextIfDigit = false;
    // Serialised binary stays one byte per character; everything else is UTF-8.
    const bool binary = text.startsWith(u"@ByteArray(") || text.startsWith(u"@Variant(");
    const qsizetype start = out.size();
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    out.reserve(start + text.size() + text.size() / 4 + 2);

    const auto *chars = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        // The fast copy is skipped while an escape is still open, because its first character
        // might be a digit that must not be copied plainly.
        if (!escapeNextIfDigit) {
            // A run of printable ASCII needing no escape, copied in one go (the bulk of the JSON
            // values we keep).
            qsizetype end = i;
            while (end < size && chars[end] >= 0x20 && chars[end] < 0x7F && chars[end] != '"' &&
                   chars[end] != '\\')
                ++end;
            if (end > i) {
                const qsizetype at = out.size();
                out.resize(at + (end - i));
                char *to = out.data() + at;
                for (; i < end; ++i) {
                    const char16_t ch = chars[i];
                    // These three need no escape but have a meaning outside quotes: ';' ends the
                    // line, ',' splits a list and '=' separates key from value.
                    needsQuotes = needsQuotes || ch == ';' || ch == ',' || ch == '=';
                    *to++ = char(ch);
                }
                // The run reached the end of the text, so there is no character left for the code
                // below to look at.
                if (i == size)
                    break;
            }
        }
        const QChar qch(chars[i]);
        const char16_t ch = qch.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // The flag stays set here, so a whole run of hex digits is escaped: U+0001 followed by
        // "ab" becomes \x1\x61\x62. The first character that is not a hex digit ends it.
        if (escapeNextIfDigit && isHexDigit(ch)) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            // In binary text each character stands for one byte, so 0x7F and above are written as
            // hex escapes and never reach the UTF-8 encoder, which would turn one byte into two.
            if (ch <= 0x1F || (ch >= 0x7F && binary)) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else if (ch < 0x7F) {
                out += char(ch);
            } else {
                // Stateful, so a surrogate pair split over two calls still makes one character.
                out += toUtf8(QStringView(&qch, 1));
            }
        }
    }
    // The reader trims unquoted blanks around a value, so a space at either end also calls for
    // quotes. Empty text adds nothing to out and gets no quotes; the size test keeps the two
    // lookups in range.
    if (needsQuotes ||
        (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// Gives the text form that stringToVariant reads back. Numbers and booleans have no tag, so they
// come back as strings and the caller converts them.
QString variantToString(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Latin-1 maps each byte to the character of the same number, so the reader gets the same
        // bytes back with toLatin1.
        return QStringLiteral("@ByteArray(") + QLatin1StringView(bytes) + u')';
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        // Tested before the '@' rule, so text with a null character is wrapped whole and its own
        // leading '@' is not doubled.
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + u')';
        // A leading '@' marks a tag, so text that really starts with one gets a second: "@home" is
        // stored as "@@home", and stringToVariant drops one again.
        if (text.startsWith(u'@'))
            text.prepend(u'@');
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)")
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default: {
        const bool dateTime = value.metaType().id() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            // The stream version is part of the file format. stringToVariant picks the same
            // version from the tag, so a change here needs the same change there.
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return (dateTime ? QStringLiteral("@DateTime(") : QStringLiteral("@Variant(")) +
               QLatin1StringView(bytes) + u')';
    }
    }
}

void appendValue(const QVariant &value, QByteArray &out)
{
    const int type = value.metaType().id();
    if (type == QMetaType::QString) { // the common case, without the copies below
        const QString text = value.toString();
        if (!text.startsWith(u'@') && !text.contains(QChar::Null)) {
            appendEscapedString(text, out);
            return;
        }
    }
    // A QVariantList with exactly one item is not written as a list: without a comma it would read
    // back as a bare value, so it goes out whole as @Variant. A QStringList of one is written as
    // its plain text, which QVariant can still convert to a string list.
    if (type != QMetaType::QStringList &&
        !(type == QMetaType::QVariantList && value.toList().size() != 1)) {
        appendEscapedString(variantToString(value), out);
        return;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty()) {
        // QVariant().toStringList() is empty, so an empty list reads back as one.
        out += "@Invalid()";
        return;
    }
    // Each item is tagged, escaped and quoted on its own, so a comma inside an item is in quotes
    // and does not split it. The blank after the separator is dropped on reading.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += ", ";
        appendEscapedString(variantToString(items.at(i)), out);
    }
}

// ---- reading ----

enum CharTrait : quint8 { Space = 1, Special = 2 };

// Space marks what may be skipped before a line, Special marks where the scan in readLine has to
// stop and think. Line ends are both. The comma is absent because lists are only split later, in
// unescapeValue.
constexpr quint8 traitOf(char ch)
{
    switch (ch) {
    case '\t':
    case ' ':
        return Space;
    case '\n':
    case '\r':
        return Space | Special;
    case '"':
    case ';':
    case '=':
    case '\\':
        return Special;
    default:
        return 0;
    }
}

// One logical line from `pos`: leading blanks and ';' comment lines skipped, quoted newlines and
// backslash-newline kept inside it. equalsPos is the first '=' outside quotes, or -1.
bool readLine(QByteArrayView data, qsizetype &pos, qsizetype &lineStart, qsizetype &lineLen,
              qsizetype &equalsPos)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = pos;
    // Line ends count as Space, so empty lines vanish here, as does the line end that the previous
    // call left unread.
    while (lineStart < size && (traitOf(data.at(lineStart)) & Space))
        ++lineStart;

    qsizetype i = lineStart;
    while (i < size) {
        char ch = data.at(i);
        // Ordinary characters are passed over here. Reaching the end of the data closes the last
        // line, which needs no line end of its own.
        while (!(traitOf(ch) & Special)) {
            if (++i == size)
                goto done;
            ch = data.at(i);
        }
        // From here on i is one past ch, so ch itself is at i - 1, and i == lineStart + 1 means
        // that ch is the first character of the line.
        ++i;
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                // Steps back so that the line excludes its line end; the next call skips it as a
                // leading blank.
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            // The escaped character is skipped unseen, so \" does not toggle the quotes and an
            // escaped line end does not finish the line. A CR LF pair in either order counts as
            // one line end.
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // A ';' at the start makes a comment, and the line then begins anew after it. Further
            // in and unquoted it ends the line: a=1;note gives "a=1", and the next call starts at
            // ";note" and skips it as a comment.
            if (i == lineStart + 1) {
                while (i < size && (ch = data.at(i)) != '\n' && ch != '\r')
                    ++i;
                while (i < size && (traitOf(data.at(i)) & Space))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    // An empty line can only come out when the data is used up, so a zero length tells the callers
    // to stop.
    pos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

// Reverses appendEscapedKey and appends to out, which may already hold the section prefix. A
// percent sign that does not begin a complete escape is kept as it stands.
void appendUnescapedKey(QByteArrayView key, QString &out)
{
    const QString decoded = QString::fromUtf8(key);
    const qsizetype size = decoded.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t ch = decoded.at(i).unicode();
        if (ch == '\\') {
            out += u'/';
            ++i;
            continue;
        }
        // The last position is excluded so that the lookup of the next character below stays in
        // range.
        if (ch != '%' || i == size - 1) {
            out += QChar(ch);
            ++i;
            continue;
        }
        int digits = 2;
        qsizetype first = i + 1;
        if (decoded.at(i + 1) == u'U') {
            ++first;
            digits = 4;
        }
        // Too few characters remain, as in "50%4". Only the percent sign is consumed, so the rest
        // is then read as ordinary text.
        if (first + digits > size) {
            out += u'%';
            ++i;
            continue;
        }
        bool ok = false;
        const ushort code = QStringView(decoded).sliced(first, digits).toUShort(&ok, 16);
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += QChar(code);
        // Continues after the digits: for %U20AC at position 0, first is 2 and i becomes 6.
        i = first + digits;
    }
}

// Removes blanks from the end but stops at limit, so that characters that came from an escape
// survive: a value ending in \t keeps its tab.
void chopTrailingBlanks(QString &text, qsizetype limit)
{
    qsizetype n = text.size() - 1;
    while (n >= limit && (text.at(n) == u' ' || text.at(n) == u'\t'))
        text.truncate(n--);
}

// A value's text: escapes resolved, quotes removed, unquoted blanks around it trimmed. Returns
// true when it is a comma-separated list (then in `list`).
bool unescapeValue(QByteArrayView str, QString &result, QStringList &list)
{
    static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                           {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                           {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    // currentQuoted stays true for the rest of an item once a quote was seen, while inQuotes
    // follows the present position. The first stops the trimming of the item, the second decides
    // whether a comma splits.
    bool isList = false;
    bool inQuotes = false;
    bool currentQuoted = false;
    char16_t escapeValue = 0;
    qsizetype i = 0;
    char ch = 0;
    qsizetype chopLimit = 0;
    QStringDecoder fromUtf8(QStringDecoder::Utf8);

skipSpaces:
    while (i < str.size() && ((ch = str.at(i)) == ' ' || ch == '\t'))
        ++i;
normal:
    // Each escape that yields a character comes back here, which moves the limit past that
    // character and so protects it from the trimming.
    chopLimit = result.size();
    while (i < str.size()) {
        switch (str.at(i)) {
        case '\\': {
            ++i;
            if (i >= str.size())
                goto end;
            ch = str.at(i++);
            for (const auto &escape : kEscapes) {
                if (ch == escape[0]) {
                    result += QLatin1Char(escape[1]);
                    goto normal;
                }
            }
            // With no hex digit after it, \x adds nothing and reading goes on with the next
            // character.
            if (ch == 'x') {
                escapeValue = 0;
                if (i >= str.size())
                    goto end;
                if (isHexDigit(char16_t(uchar(str.at(i)))))
                    goto hexEscape;
            } else if (ch >= '0' && ch <= '7') {
                escapeValue = char16_t(ch - '0');
                // The first octal digit is already in escapeValue; the loop at octalEscape adds
                // the others.
                goto octalEscape;
            } else if (ch == '\n' || ch == '\r') {
                if (i < str.size()) {
                    const char next = str.at(i);
                    if ((next == '\n' || next == '\r') && next != ch)
                        ++i;
                }
            } // any other escaped character is dropped
            chopLimit = result.size();
            break;
        }
        case '"':
            ++i;
            currentQuoted = true;
            inQuotes = !inQuotes;
            // Blanks after a closing quote lie outside the value and are skipped. After an opening
            // quote they belong to it, so there is no skip then.
            if (!inQuotes)
                goto skipSpaces;
            break;
        case ',':
            if (!inQuotes) {
                if (!currentQuoted)
                    chopTrailingBlanks(result, chopLimit);
                // The first comma turns the value into a list. The caller reuses the same list for
                // each line, so what an earlier line left in it must go first.
                if (!isList) {
                    isList = true;
                    list.clear();
                }
                list.append(result);
                result.clear();
                currentQuoted = false;
                ++i;
                goto skipSpaces;
            }
            Q_FALLTHROUGH();
        default: {
            // Takes the character at i without a test, so a quoted comma that falls through to
            // here is copied and the loop always moves on.
            qsizetype j = i + 1;
            while (j < str.size()) {
                ch = str.at(j);
                if (ch == '\\' || ch == '"' || ch == ',')
                    break;
                ++j;
            }
            result += fromUtf8(str.sliced(i, j - i));
            i = j;
        }
        }
    }
    // The last item has no comma after it, so its trimming happens here.
    if (!currentQuoted)
        chopTrailingBlanks(result, chopLimit);
    goto end;

hexEscape:
    if (i >= str.size()) {
        result += QChar(escapeValue);
        goto end;
    }
    ch = str.at(i);
    if (isHexDigit(char16_t(uchar(ch)))) {
        // There is no limit on the number of digits, which is why the writer escapes a hex digit
        // after such an escape. \x41 gives 4, then 4 * 16 + 1 = 65, an 'A'; longer numbers keep
        // their low 16 bits.
        escapeValue = char16_t(escapeValue << 4);
        escapeValue += char16_t(QByteArrayView(kHexDigits).indexOf(ch >= 'a' ? char(ch - 32) : ch));
        ++i;
        goto hexEscape;
    }
    result += QChar(escapeValue);
    goto normal;

octalEscape:
    if (i >= str.size()) {
        result += QChar(escapeValue);
        goto end;
    }
    ch = str.at(i);
    if (ch >= '0' && ch <= '7') {
        // \101 runs through 1, 8 and 65, an 'A'. The first character that is not an octal digit
        // ends the number and is read as normal text.
        escapeValue = char16_t((escapeValue << 3) + (ch - '0'));
        ++i;
        goto octalEscape;
    }
    result += QChar(escapeValue);
    goto normal;

end:
    // The final item is still in result and has to join the others; without a comma the caller
    // uses result itself.
    if (isList)
        list.append(result);
    return isList;
}

// Splits the numbers of a tag at single spaces. open is the index of the bracket, so "@Size(3 4)"
// with open 5 gives "3" and "4". The closing bracket finishes the last item.
QStringList splitArguments(const QString &text, qsizetype open)
{
    QStringList result;
    QString item;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u')') {
            result.append(item);
        } else if (c == u' ') {
            result.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return result;
}

// Text without a leading '@' is returned unchanged. A tag that is unknown, or a @Rect, @Size or
// @Point with the wrong number of parts, also comes back as plain text and is not an error.
QVariant stringToVariant(const QString &text)
{
    if (!text.startsWith(u'@'))
        return text;
    if (text.endsWith(u')')) {
        // The number given to sliced is the length of the tag with its bracket, here 11, and
        // chopped removes the closing bracket.
        if (text.startsWith(u"@ByteArray("))
            return QStringView(text).sliced(11).chopped(1).toLatin1();
        if (text.startsWith(u"@String("))
            return QStringView(text).sliced(8).chopped(1).toString();
        if (text.startsWith(u"@Variant(") || text.startsWith(u"@DateTime(")) {
            const bool dateTime = text.at(1) == u'D';
            // The closing bracket stays in the bytes; the stream reads one value from the front
            // and the rest is ignored.
            QByteArray bytes = QStringView(text).sliced(dateTime ? 10 : 9).toLatin1();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant result;
            stream >> result;
            return result;
        }
        if (text.startsWith(u"@Rect(")) {
            const QStringList a = splitArguments(text, 5);
            if (a.size() == 4)
                return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
        } else if (text.startsWith(u"@Size(")) {
            const QStringList a = splitArguments(text, 5);
            if (a.size() == 2)
                return QSize(a[0].toInt(), a[1].toInt());
        } else if (text.startsWith(u"@Point(")) {
            const QStringList a = splitArguments(text, 6);
            if (a.size() == 2)
                return QPoint(a[0].toInt(), a[1].toInt());
        } else if (text == u"@Invalid()") {
            return QVariant();
        }
    }
    if (text.startsWith(u"@@"))
        return text.sliced(1);
    return text;
}

// Items without tags give a QStringList, with a doubled '@' reduced to one. A single '@' marks a
// typed item, and then the result is a QVariantList made through stringToVariant.
QVariant listToVariant(QStringList items)
{
    for (QString &item : items) {
        if (!item.startsWith(u'@'))
            continue;
        if (item.size() < 2 || item.at(1) != u'@') {
            QVariantList variants;
            for (const QString &each : std::as_const(items))
                variants.append(stringToVariant(each));
            return variants;
        }
        item.remove(0, 1);
    }
    return items;
}

// Reads the entries of one section into out. prefix is empty for [General] and otherwise ends in
// '/'. Lines without an '=' are ignored, and a repeated key replaces the earlier value.
void parseSection(const QString &prefix, QByteArrayView data, QVariantMap &out)
{
    qsizetype pos = 0;
    qsizetype lineStart = 0;
    qsizetype lineLen = 0;
    qsizetype equalsPos = -1;
    QStringList list;
    while (readLine(data, pos, lineStart, lineLen, equalsPos)) {
        if (equalsPos == -1)
            continue;
        const QByteArrayView line = data.sliced(lineStart, lineLen);
        // readLine counts from the start of data, whereas the key and value are cut from the line.
        equalsPos -= lineStart;
        QString key = prefix;
        appendUnescapedKey(line.first(equalsPos).trimmed(), key);
        QString text;
        const QByteArrayView raw = line.sliced(equalsPos + 1);
        text.reserve(raw.size());
        out.insert(key,
                   unescapeValue(raw, text, list) ? listToVariant(list) : stringToVariant(text));
    }
}

} // namespace

QByteArray render(const QVariantMap &values)
{
    // Keys without a '/' go under [General]; "a/b/c" is key "b/c" of section [a].
    QMap<QString, QList<QVariantMap::const_iterator>> sections;
    // The groups hold iterators into values, which stays valid because the map is not changed
    // while they are in use.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        sections[slash < 0 ? QString() : it.key().first(slash)].append(it);
    }
    QByteArray out;
    qsizetype estimate = 0;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const int type = it.value().metaType().id();
        // Only a guess at the size, to spare reallocations; a wrong guess does not affect the
        // output.
        estimate += it.key().size() + 4 +
                    (type == QMetaType::QString ? it.value().toString().size() * 9 / 8 : 16);
    }
    out.reserve(estimate + 64);
    bool first = true;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (!first)
            out += '\n';
        first = false;
        QByteArray name;
        appendEscapedKey(section.key(), name);
        // The plain [General] is taken by the keys without a section, so a section that really
        // bears that name gets a percent sign: General/x is written under [%General].
        if (name.isEmpty())
            out += "[General]\n";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            out += "[%General]\n";
        else
            out += '[' + name + "]\n";
        // Drops the section name and its slash: for "a/b/c" that is 2, which leaves "b/c". With an
        // empty section name nothing is dropped, so a key starting with '/' keeps its slash.
        const qsizetype skip = section.key().isEmpty() ? 0 : section.key().size() + 1;
        for (const auto &entry : section.value()) {
            appendEscapedKey(entry.key().sliced(skip), out);
            out += '=';
            appendValue(entry.value(), out);
            out += '\n';
        }
    }
    return out;
}

QVariantMap parse(QByteArrayView data)
{
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first key or hide
    // the first header.
    if (data.startsWith("\xef\xbb\xbf"))
        data = data.sliced(3);
    // Section by section as QSettings does: a repeated section continues the first one, and
    // sections are read in the order of their names.
    QMap<QString, QByteArray> sections;
    QString current;
    qsizetype currentStart = 0;
    qsizetype pos = 0;
    qsizetype lineStart = 0;
    qsizetype lineLen = 0;
    qsizetype equalsPos = -1;
    // Adds the text from the end of the last header to the start of the current line to the
    // current section. The added line end keeps the last entry of one part from running into the
    // first of the next.
    auto flush = [&] {
        QByteArray &chunk = sections[current];
        if (!chunk.isEmpty())
            chunk.append('\n');
        chunk += data.first(lineStart).sliced(currentStart);
    };
    // Headers are sought with readLine and not by a plain search for '[', so a bracket at the
    // start of a line within a quoted value is not taken for one.
    while (readLine(data, pos, lineStart, lineLen, equalsPos)) {
        const QByteArrayView line = data.sliced(lineStart, lineLen);
        if (!line.startsWith('['))
            continue;
        // Must run before current changes, as the text gathered so far belongs to the previous
        // section. Text ahead of the first header goes under the empty prefix, the same as
        // [General].
        flush();
        // Without a closing bracket the rest of the line is the name.
        qsizetype close = line.indexOf(']');
        if (close < 0)
            close = lineLen;
        const QByteArrayView name = line.first(close).sliced(1).trimmed();
        current.clear();
        if (name.compare("general", Qt::CaseInsensitive) != 0) {
            // Only the percent sign is removed, so [%General] gives the prefix "General/", while
            // [General] leaves it empty.
            if (name.compare("%general", Qt::CaseInsensitive) == 0)
                current = QString::fromLatin1(name.sliced(1));
            else
                appendUnescapedKey(name, current);
            current += u'/';
        }
        currentStart = pos;
    }
    // No header follows the last section, so the end of the data takes its place for the final
    // flush.
    lineStart = data.size();
    flush();

    QVariantMap values;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it)
        parseSection(it.key(), it.value(), values);
    return values;
}

} // namespace tallowin::ini
