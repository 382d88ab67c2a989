#pragma once

#include "fake_secret_store.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tallowin::fuzz {

// Once per process, from LLVMFuzzerInitialize: the application object, a private configuration
// folder ($XDG_CONFIG_HOME), silent logging, a quiet wake monitor and an in-memory keyring.
void initialize(int *argc, char ***argv);

// The in-memory keyring installed by initialize().
test::FakeSecretStore &keyring();

// The preference file of the private configuration folder.
QString preferencePath();

// Forgets the process-wide store and the keyring's entries, and replaces the preference file with
// `text` (removes it for none), so that each input starts from the same state.
void resetStore(const std::optional<QByteArray> &text);

// Runs a task to its end on a local event loop.
template <typename T>
T run(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}
void run(QCoro::Task<void> &&task);

// Runs the events that are due (queued deliveries, detached tasks).
void settle();

// A property of the code under test does not hold: print it and abort, so libFuzzer keeps the
// input.
[[noreturn]] void fail(const char *what, const QString &detail = QString());

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The object of a JSON text, or none when the text is not one.
std::optional<QJsonObject> objectOf(const QByteArray &text);

} // namespace tallowin::fuzz
