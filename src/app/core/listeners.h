#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

namespace tallowin {

// The callbacks to tell of one kind of news, each tied to the lifetime of a receiver: once the
// receiver is destroyed its callback is never called again. This is how screens and services
// listen to each other without a callback ever reaching an object that is gone.
template <typename... Args>
class Listeners {
public:
    using Callback = std::function<void(const Args &...)>;
    using Id = quint64;

    // Called on every later tell() until remove(id) or until `receiver` (not null) is destroyed.
    Id add(QObject *receiver, Callback callback)
    {
        Q_ASSERT(receiver);
        const Id id = _nextId++;
        _entries.push_back({id, receiver, std::move(callback)});
        return id;
    }

    void remove(Id id)
    {
        std::erase_if(_entries, [id](const Entry &entry) { return entry.id == id; });
    }

    // Calls the callbacks of this moment, in the order they were added. A callback that an
    // earlier one removes still hears this news; one added meanwhile hears the next. A callback
    // whose receiver an earlier one destroyed is skipped.
    void tell(const Args &...args)
    {
        std::erase_if(_entries, [](const Entry &entry) { return !entry.receiver; });
        const std::vector<Entry> entries = _entries;
        for (const Entry &entry : entries) {
            if (entry.receiver)
                entry.callback(args...);
        }
    }

private:
    struct Entry {
        Id id;
        QPointer<QObject> receiver;
        Callback callback;
    };
    std::vector<Entry> _entries;
    Id _nextId = 1;
};

} // namespace tallowin
