#pragma once

#include "models/sender.h"

#include <QCoro/QCoroTask>
#include <QUrl>

class QNetworkAccessManager;

namespace tallowin {

// Rings a sender: calls their trigger URL and turns the answer into a result for the user.
class SenderClient {
public:
    static constexpr qint64 kTimeoutMs = 12'000;

    // The maker owns the HTTP client and keeps it alive while rings are under way.
    explicit SenderClient(QNetworkAccessManager *http);

    // Never throws: every failure is a result. TLS is verified as for any other request.
    QCoro::Task<SendResult> ring(Sender sender);

    // The URL that is called: the trigger URL with `title` and `body` (when the sender has them)
    // set in its query, the whole query form-encoded again.
    static QUrl requestUrl(const Sender &sender);

    // What the trigger's answer, an HTTP status and its body, means for the user.
    static SendResult _resultFor(int status, const QByteArray &body);

private:
    QNetworkAccessManager *_http;
};

} // namespace tallowin
