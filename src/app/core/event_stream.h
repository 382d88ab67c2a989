#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tallowin {

// A listener's hold on an EventStream. Dropping it (or cancel) stops deliveries at once, pending
// ones included. Outliving the stream is harmless.
class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    StreamSubscription(StreamSubscription &&other) noexcept : _cancel(std::move(other._cancel))
    {
        other._cancel = nullptr;
    }
    StreamSubscription &operator=(StreamSubscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            _cancel = std::exchange(other._cancel, nullptr);
        }
        return *this;
    }
    StreamSubscription(const StreamSubscription &) = delete;
    StreamSubscription &operator=(const StreamSubscription &) = delete;
    ~StreamSubscription() { cancel(); }

    void cancel()
    {
        if (auto cancel = std::exchange(_cancel, nullptr))
            cancel();
    }
    bool isActive() const { return bool(_cancel); }

private:
    std::function<void()> _cancel;
};

// A broadcast stream that delivers asynchronously: add() returns at once and the value reaches
// the listeners of that moment after the current step of the event loop, in the order added. A
// value added while nobody listens is dropped.
template <typename T>
class EventStream {
public:
    using Listener = std::function<void(const T &)>;

    EventStream() : _core(std::make_shared<Core>()) {}
    EventStream(const EventStream &) = delete;
    EventStream &operator=(const EventStream &) = delete;

    [[nodiscard]] StreamSubscription listen(Listener listener)
    {
        const quint64 id = _core->nextId++;
        _core->listeners.emplace(id, std::move(listener));
        return StreamSubscription([weak = std::weak_ptr<Core>(_core), id] {
            if (auto core = weak.lock())
                core->listeners.erase(id);
        });
    }

    void add(T value)
    {
        if (_core->listeners.empty())
            return;
        std::vector<quint64> ids;
        ids.reserve(_core->listeners.size());
        for (const auto &entry : _core->listeners)
            ids.push_back(entry.first);
        // Posted to an object the stream owns: a stream destroyed first takes the delivery with it.
        QMetaObject::invokeMethod(
            &_core->context,
            [weak = std::weak_ptr<Core>(_core), ids = std::move(ids), value = std::move(value)] {
                for (const quint64 id : ids) {
                    auto core = weak.lock();
                    if (!core)
                        return;
                    const auto found = core->listeners.find(id);
                    if (found == core->listeners.end())
                        continue;
                    Listener listener = found->second; // the listener may cancel itself
                    listener(value);
                }
            },
            Qt::QueuedConnection);
    }

private:
    struct Core {
        QObject context;
        quint64 nextId = 0;
        std::map<quint64, Listener> listeners;
    };
    std::shared_ptr<Core> _core;
};

} // namespace tallowin
