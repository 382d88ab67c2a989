#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace tallowin {

// Starts a task nobody waits for. Whatever it throws is caught here and logged as one line: the
// prefix followed by the error's text.
void runDetached(QCoro::Task<void> task, const QString &failurePrefix);
// The same for a task whose failure is dropped on purpose.
void runDetachedQuietly(QCoro::Task<void> task);

} // namespace tallowin
