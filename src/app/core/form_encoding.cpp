#include "core/form_encoding.h"

#include <QUrl>

namespace tallowin {

QString formEncode(const QString &text)
{
    // Only a space is ever written as "%20": every other "%" starts the escape of another byte.
    return QString::fromLatin1(QUrl::toPercentEncoding(text).replace("%20", "+"));
}

QString formDecode(QString text)
{
    return QUrl::fromPercentEncoding(text.replace(u'+', u' ').toUtf8());
}

} // namespace tallowin
