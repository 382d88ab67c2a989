#pragma once

#include "core/failure.h"
#include "core/ordered_json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tallowin {

// A stored sender with a member of the wrong type; the store then reads the whole list as empty.
class SenderFormatError : public Failure {
public:
    using Failure::Failure;
};

// Somebody whose trigger URL this user may ring. Immutable. The URL is the whole credential: it is
// never logged.
class Sender {
public:
    // The URL is kept trimmed; a title or body that is empty once trimmed is kept as none.
    Sender(QString id, QString name, QString url, std::optional<QString> title,
           std::optional<QString> body, std::optional<qint64> lastSentAtMs);

    // None when id is absent, null or empty, or name or url is absent or null. Throws
    // SenderFormatError when a member has the wrong JSON type.
    static std::optional<Sender> tryParse(const QJsonObject &object);
    // Why the text is not an acceptable trigger URL, or none when it is.
    static std::optional<QString> problemWith(const QString &url);

    const QString &id() const { return _id; }
    const QString &name() const { return _name; }
    const QString &url() const { return _url; }
    const std::optional<QString> &title() const { return _title; }
    const std::optional<QString> &body() const { return _body; }
    const std::optional<qint64> &lastSentAtMs() const { return _lastSentAtMs; }

    // id, name, url, then title, body and last_sent_at only when present.
    QJsonObject toJson() const;
    QList<json::Member> toJsonMembers() const;
    QByteArray toJsonText() const;
    static QByteArray listToJsonText(const QList<Sender> &senders);

    bool operator==(const Sender &) const = default;

private:
    QString _id;
    QString _name;
    QString _url;
    std::optional<QString> _title;
    std::optional<QString> _body;
    std::optional<qint64> _lastSentAtMs;
};

enum class SendOutcome { rang, heldByCooldown, revoked, rateLimited, refused, unreachable };

// What ringing a sender came to, with a message fit to show the user.
class SendResult {
public:
    SendResult(SendOutcome outcome, QString message, std::optional<qint64> delivered = std::nullopt)
        : _outcome(outcome), _message(std::move(message)), _delivered(delivered)
    {}

    SendOutcome outcome() const { return _outcome; }
    const QString &message() const { return _message; }
    // How many of the sender's devices the service delivered to, when it said so.
    const std::optional<qint64> &delivered() const { return _delivered; }

    bool operator==(const SendResult &) const = default;

private:
    SendOutcome _outcome;
    QString _message;
    std::optional<qint64> _delivered;
};

} // namespace tallowin
