#pragma once

#include "core/failure.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tallowin {

// A failure answer of the device API, or one it sent that cannot be read. The message is shown to
// the user as it is.
class ApiException : public Failure {
public:
    using Failure::Failure;
};

// The server did not answer completely within the client's time limit.
class ApiTimeoutError : public Failure {
public:
    using Failure::Failure;
};

// No HTTP answer at all (refused connection, unknown host, TLS failure ...). Carries the HTTP
// client's own error text unchanged.
class ApiNetworkError : public Failure {
public:
    ApiNetworkError(QString message, QNetworkReply::NetworkError code)
        : Failure(std::move(message)), _code(code)
    {}
    QNetworkReply::NetworkError code() const { return _code; }

private:
    QNetworkReply::NetworkError _code;
};

// The device REST API: pairing and chime sync. Each call gives up after 15 seconds.
class ApiClient {
public:
    static constexpr qint64 kTimeoutMs = 15'000;

    // `baseUrl` has no trailing slash; each endpoint path is appended to it.
    ApiClient(QString baseUrl, std::optional<QString> token);
    ~ApiClient();
    ApiClient(const ApiClient &) = delete;
    ApiClient &operator=(const ApiClient &) = delete;

    // Exchanges a one-time pairing code for `device_token` and `device_id`.
    QCoro::Task<QJsonObject> pair(QString code, QString name);
    // This device's `chimes` and `device` record.
    QCoro::Task<QJsonObject> sync();
    // Releases the HTTP client; a call still under way fails with a network error.
    void close();

    // The host operating system as the server knows it: "macos", "linux" or "windows".
    static QString platform();

    // What an HTTP answer with this status and body comes to: its JSON object below 400, else
    // (or when the body is not a JSON object) an ApiException with the text to show.
    static QJsonObject _decode(int status, const QByteArray &body);

private:
    QList<QPair<QByteArray, QByteArray>> _headers() const;
    QCoro::Task<QJsonObject> _finish(QNetworkReply *reply);

    QString _baseUrl;
    std::optional<QString> _token;
    std::unique_ptr<QNetworkAccessManager> _http;
};

} // namespace tallowin
