#pragma once

#include "core/failure.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>

namespace tallowin {

// The other side answered a call with an error (or no handler is installed on the channel).
class ChannelError : public Failure {
public:
    using Failure::Failure;
};

// The handler does not know the method.
class ChannelNotImplemented : public ChannelError {
public:
    using ChannelError::ChannelError;
};

// What a handler answers to one call.
class MethodReply {
public:
    static MethodReply success(QVariant value = {});
    static MethodReply error(QString message);
    static MethodReply notImplemented();

    enum class Kind { success, error, notImplemented };
    Kind kind() const { return _kind; }
    const QVariant &value() const { return _value; }
    const QString &message() const { return _message; }

private:
    MethodReply(Kind kind, QVariant value, QString message);

    Kind _kind;
    QVariant _value;
    QString _message;
};

// A named method channel between the app library and the program that hosts it, inside one
// process. Calls are queued (the handler runs in a later step of the event loop, the reply
// reaches the caller in a step after that) and arguments and results are copied through an
// encoding, so neither side ever shares an object with the other.
class MethodChannel {
public:
    using Handler = std::function<MethodReply(const QString &method, const QVariant &arguments)>;

    explicit MethodChannel(QString name);

    const QString &name() const { return _name; }

    // Installs the handler of this channel's name (replacing any earlier one); an empty handler
    // removes it.
    void setHandler(Handler handler) const;

    // Throws ChannelNotImplemented for an unknown method and ChannelError for an error reply or
    // when no handler is installed.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

private:
    QString _name;
};

} // namespace tallowin
