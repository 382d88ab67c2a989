/*
 * Carries signals out of the handler through a non-blocking pipe whose read end a socket notifier
 * watches. The handler writes one byte per signal, and the event loop later drains them and emits
 * each number. The write end is a global because a plain handler function has no object to reach.
 */
#include "signal_pipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tallowin {

namespace {

int gWriteFd = -1;

void onSignal(int signalNumber)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe means a wake-up is already pending; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(gWriteFd, &byte, 1);
    errno = saved;
}

} // namespace

SignalPipe::SignalPipe() = default;

SignalPipe::~SignalPipe()
{
    _notifier.reset();
    if (_fds[0] >= 0) {
        // Cleared before the close, so a late signal writes to -1 and fails instead of reaching a
        // reused descriptor.
        gWriteFd = -1;
        ::close(_fds[0]);
        ::close(_fds[1]);
    }
}

bool SignalPipe::install(std::initializer_list<int> signalNumbers)
{
    // O_NONBLOCK keeps the handler from hanging on a full pipe and lets the read loop in _drain()
    // end.
    if (::pipe2(_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "tallowin: cannot create the signal pipe: %s\n", std::strerror(errno));
        return false;
    }
    // Set before any handler is installed, so the first signal already finds the pipe.
    gWriteFd = _fds[1];
    _notifier = std::make_unique<QSocketNotifier>(_fds[0], QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &SignalPipe::_drain);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : signalNumbers) {
        if (::sigaction(number, &action, nullptr) != 0) {
            std::fprintf(stderr, "tallowin: cannot handle signal %d: %s\n", number,
                         std::strerror(errno));
            return false;
        }
    }
    return true;
}

void SignalPipe::_drain()
{
    unsigned char byte = 0;
    // An empty pipe makes read() return -1, which ends the loop; SIGTERM arrives as byte 15 and is
    // emitted as received(15).
    while (::read(_fds[0], &byte, 1) == 1)
        Q_EMIT received(byte);
}

} // namespace tallowin
