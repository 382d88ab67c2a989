#include "hub_request.h"

#include <QJsonArray>
#include <QUrl>

namespace tallowin {

using namespace Qt::StringLiterals;

QByteArray HubRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QJsonObject HubRequest::toJson() const
{
    QJsonArray list;
    for (const auto &h : headers)
        list.append(QJsonArray{QString::fromLatin1(h.first), QString::fromLatin1(h.second)});
    return QJsonObject{{u"method"_s, method},
                       {u"path"_s, path},
                       {u"query"_s, rawQuery},
                       {u"headers"_s, list},
                       {u"body"_s, QString::fromUtf8(body)},
                       {u"tls"_s, tls}};
}

std::optional<QString> HubRequest::formValue(const QString &rawQuery, const QString &name)
{
    std::optional<QString> value;
    for (const QString &pair : rawQuery.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        const auto decode = [](QString text) {
            return QUrl::fromPercentEncoding(text.replace(u'+', u' ').toUtf8());
        };
        if (decode(pair.left(eq < 0 ? pair.size() : eq)) == name)
            value = eq < 0 ? QString() : decode(pair.mid(eq + 1));
    }
    return value;
}

} // namespace tallowin
