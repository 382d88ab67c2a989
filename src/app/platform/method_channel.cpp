#include "platform/method_channel.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QHash>
#include <QIODevice>

#include <coroutine>
#include <memory>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

QHash<QString, MethodChannel::Handler> &handlers()
{
    static QHash<QString, MethodChannel::Handler> table;
    return table;
}

// The channel's encoding: a value crosses as bytes, so the receiver gets its own copy.
QByteArray encode(const QVariant &value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

QVariant decode(const QByteArray &bytes)
{
    QVariant value;
    QDataStream in(bytes);
    in >> value;
    return value;
}

// Resumes the awaiting coroutine in a later step of the event loop, after whatever the step
// queued runs.
struct LaterStep {
    std::function<void()> work;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [handle, work = std::move(work)] {
                if (work)
                    work();
                handle.resume();
            },
            Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

MethodReply::MethodReply(Kind kind, QVariant value, QString message)
    : _kind(kind), _value(std::move(value)), _message(std::move(message))
{}

MethodReply MethodReply::success(QVariant value)
{
    return MethodReply(Kind::success, std::move(value), QString());
}

MethodReply MethodReply::error(QString message)
{
    return MethodReply(Kind::error, QVariant(), std::move(message));
}

MethodReply MethodReply::notImplemented()
{
    return MethodReply(Kind::notImplemented, QVariant(), QString());
}

MethodChannel::MethodChannel(QString name) : _name(std::move(name)) {}

void MethodChannel::setHandler(Handler handler) const
{
    if (handler)
        handlers().insert(_name, std::move(handler));
    else
        handlers().remove(_name);
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    const QString channel = _name;
    const QByteArray request = encode(arguments);
    auto reply = std::make_shared<std::optional<MethodReply>>();
    // The handler runs in the next step; the reply is copied before the caller sees it. (Named
    // awaiters: g++ 12 mishandles temporaries with captures inside a co_await expression.)
    LaterStep handle{[channel, method, request, reply] {
        const auto found = handlers().constFind(channel);
        if (found == handlers().constEnd())
            return;
        // A copy: the handler may replace itself while it runs.
        const MethodChannel::Handler handler = found.value();
        *reply = handler(method, decode(request));
    }};
    co_await handle;
    LaterStep answer{};
    co_await answer;
    if (!*reply)
        throw ChannelError(u"no handler on channel "_s + channel + u" for "_s + method);
    switch ((*reply)->kind()) {
    case MethodReply::Kind::success:
        co_return decode(encode((*reply)->value()));
    case MethodReply::Kind::error:
        throw ChannelError((*reply)->message());
    case MethodReply::Kind::notImplemented:
        break;
    }
    throw ChannelNotImplemented(u"method "_s + method + u" not implemented on channel "_s +
                                channel);
}

} // namespace tallowin
