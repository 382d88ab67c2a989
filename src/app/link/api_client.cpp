#include "link/api_client.h"

#include "core/ordered_json.h"
#include "link/reply_deadline.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

QNetworkRequest requestFor(const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    // A redirect is an answer of its own: a 302 with a JSON object is a success.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

} // namespace

ApiClient::ApiClient(QString baseUrl, std::optional<QString> token)
    : _baseUrl(std::move(baseUrl)), _token(std::move(token)),
      _http(std::make_unique<QNetworkAccessManager>())
{}

ApiClient::~ApiClient()
{
    close();
}

void ApiClient::close()
{
    if (!_http)
        return;
    // Replies are the manager's children: end them first so that waiting calls resume (from the
    // event loop, once this has returned).
    const auto replies = _http->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        if (reply->isRunning())
            reply->abort();
    }
    // Never deleted here: close may run under one of the manager's own signals. Its replies go
    // with it.
    _http.release()->deleteLater();
}

QString ApiClient::platform()
{
#if defined(Q_OS_MACOS)
    return u"macos"_s;
#elif defined(Q_OS_WIN)
    return u"windows"_s;
#elif defined(Q_OS_LINUX)
    return u"linux"_s;
#else
    return QSysInfo::kernelType();
#endif
}

QList<QPair<QByteArray, QByteArray>> ApiClient::_headers() const
{
    QList<QPair<QByteArray, QByteArray>> headers{{"content-type", "application/json"}};
    if (_token)
        headers.append({"authorization", "Bearer " + _token->toUtf8()});
    return headers;
}

QCoro::Task<QJsonObject> ApiClient::pair(QString code, QString name)
{
    QNetworkRequest request = requestFor(_baseUrl + u"/v1/device/pair"_s);
    // Never the device token here, even when this client holds one.
    request.setRawHeader("content-type", "application/json; charset=utf-8");
    const QJsonObject body{{u"code"_s, code}, {u"name"_s, name}, {u"platform"_s, platform()}};
    if (!_http)
        throw ApiNetworkError(u"The API client is closed."_s,
                              QNetworkReply::OperationCanceledError);
    QNetworkReply *reply = _http->post(request, json::jsonText(body));
    co_return co_await _finish(reply);
}

QCoro::Task<QJsonObject> ApiClient::sync()
{
    QNetworkRequest request = requestFor(_baseUrl + u"/v1/device/sync"_s);
    for (const auto &[name, value] : _headers())
        request.setRawHeader(name, value);
    if (!_http)
        throw ApiNetworkError(u"The API client is closed."_s,
                              QNetworkReply::OperationCanceledError);
    QNetworkReply *reply = _http->get(request);
    co_return co_await _finish(reply);
}

QCoro::Task<QJsonObject> ApiClient::_finish(QNetworkReply *reply)
{
    const ReplyEnd end = co_await awaitReply(reply, kTimeoutMs);
    if (end == ReplyEnd::gone)
        throw ApiNetworkError(u"The API client was closed."_s,
                              QNetworkReply::OperationCanceledError);
    reply->deleteLater();

    if (end == ReplyEnd::timedOut)
        throw ApiTimeoutError(u"The server did not answer within 15 seconds."_s);
    if (end == ReplyEnd::tooLarge)
        throw ApiException(u"The server's answer is too large."_s);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below the content range mean no usable HTTP answer arrived; the rest are HTTP
    // statuses, which the body explains.
    if (!status.isValid() ||
        (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied))
        throw ApiNetworkError(reply->errorString(), error);
    co_return _decode(status.toInt(), reply->readAll());
}

QJsonObject ApiClient::_decode(int status, const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw ApiException(u"Server returned %1 with an unreadable body."_s.arg(status));
    const QJsonObject object = doc.object();
    if (status < 400)
        return object;
    const QJsonValue message = object.value(u"message"_s);
    if (message.isString() && !message.toString().trimmed().isEmpty())
        throw ApiException(message.toString());
    // Absent, null, blank, or of another type: the status speaks for itself (an empty text would
    // leave the user an error without words).
    throw ApiException(u"Request failed (%1)."_s.arg(status));
}

} // namespace tallowin
