#pragma once

#include <QObject>

#include <initializer_list>
#include <memory>

class QSocketNotifier;

namespace tallowin {

// Turns POSIX signals into a Qt signal on the event loop. The handler only writes the signal number
// to a pipe (async-signal-safe); everything else happens when the loop reads it.
class SignalPipe final : public QObject {
    Q_OBJECT
public:
    SignalPipe();
    ~SignalPipe() override;

    // Routes the signals here. One instance per process. False (with a line on stderr) when the
    // pipe or a handler cannot be set up.
    bool install(std::initializer_list<int> signalNumbers);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void _drain();

    int _fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> _notifier;
};

} // namespace tallowin
