#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace tallowin {

// A service message: text keys, the kind under "t". Handed over as is; receivers treat it as
// read-only.
using ServiceMessage = QVariantMap;

// A subscription to a message stream; cancelling (or dropping it) stops further deliveries,
// including those already queued.
class MessageSubscription {
public:
    MessageSubscription() = default;
    explicit MessageSubscription(std::shared_ptr<bool> alive) : _alive(std::move(alive)) {}
    MessageSubscription(MessageSubscription &&) noexcept = default;
    MessageSubscription &operator=(MessageSubscription &&other) noexcept;
    ~MessageSubscription() { cancel(); }

    void cancel();
    bool isActive() const { return _alive && *_alive; }

private:
    std::shared_ptr<bool> _alive;
};

// The alarm service's side of the message boundary.
class AlarmHost {
public:
    virtual ~AlarmHost() = default;
    // Queues a message for the screens; listeners run later, in the order sent.
    virtual void toUi(const ServiceMessage &message) = 0;
    virtual QCoro::Task<bool> uiIsInFront() = 0;
    // Messages sent through toUi after this call.
    virtual MessageSubscription messages(std::function<void(const ServiceMessage &)> onMessage) = 0;
};

// The host of the in-process service: one per process, never destroyed.
class InProcessHost final : public QObject, public AlarmHost {
    Q_OBJECT
public:
    static InProcessHost &instance();

    void toUi(const ServiceMessage &message) override;
    QCoro::Task<bool> uiIsInFront() override;
    MessageSubscription messages(std::function<void(const ServiceMessage &)> onMessage) override;

private:
    InProcessHost() = default;

    struct Subscriber {
        std::shared_ptr<bool> alive;
        std::function<void(const ServiceMessage &)> onMessage;
    };
    std::vector<Subscriber> _subscribers;
    // The screens of this process are in front whenever the service runs beside them.
    bool _uiIsInFront = true;
};

AlarmHost &defaultAlarmHost();

} // namespace tallowin
