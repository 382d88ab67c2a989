#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tallowin {

// Base of the project's named error types: carries a message fit for a log line or, where the
// caller shows it, for the user.
class Failure : public std::exception {
public:
    explicit Failure(QString message);
    const QString &message() const { return _message; }
    const char *what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// The text of any caught error, as it goes into a log line.
QString errorText(const std::exception &error);
QString errorText(const std::exception_ptr &error);

} // namespace tallowin
