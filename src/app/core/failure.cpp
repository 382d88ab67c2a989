/*
 * Stores an error message as both QString and UTF-8, so what() can return a pointer that lives as
 * long as the error.
 */
#include "core/failure.h"

namespace tallowin {

Failure::Failure(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) {}

QString errorText(const std::exception &error)
{
    if (const auto *failure = dynamic_cast<const Failure *>(&error))
        return failure->message();
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr &error)
{
    try {
        // The pointer must not be null; rethrowing is how its type is recovered.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace tallowin
