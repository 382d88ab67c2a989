#pragma once

#include <QStringList>

namespace tallowin::test {

// Collects the app's log lines while it lives (and still prints them).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
    // Lines that start with the given text.
    QStringList startingWith(const QString &prefix) const;
    void clear();
};

} // namespace tallowin::test
