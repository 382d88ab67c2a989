/*
 * Forks a child that gives up root for another uid, runs the caller's setup there and then stays
 * alive, so that what setup opened stays open. The child reports through a pipe with one byte, '1'
 * or '0', which start() waits for; the destructor kills and reaps the child. The plant functions
 * are for setup, in the forked child, so they make plain system calls on data that is ready.
 */
#include "other_user.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallowin::test {

bool OtherUser::available()
{
    return ::geteuid() == 0;
}

OtherUser::~OtherUser()
{
    if (_child > 0) {
        ::kill(_child, SIGKILL);
        ::waitpid(_child, nullptr, 0);
    }
}

bool OtherUser::start(const std::function<bool()> &setup)
{
    int ready[2];
    if (_child > 0 || ::pipe(ready) != 0)
        return false;
    _child = ::fork();
    if (_child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (_child == 0) {
        ::close(ready[0]);
        // Only root may change groups and gid, so setuid comes last. The chain stops at the first
        // failure, so setup never runs with root's rights.
        const char answer =
            ::setgroups(0, nullptr) == 0 && ::setgid(kUid) == 0 && ::setuid(kUid) == 0 && setup()
                ? '1'
                : '0';
        (void)!::write(ready[1], &answer, 1);
        ::close(ready[1]);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // The parent's write end is closed by now, so a child that dies before answering gives a read
    // of 0 bytes instead of a hang.
    char answer = '0';
    ssize_t got;
    do {
        got = ::read(ready[0], &answer, 1);
    } while (got < 0 && errno == EINTR);
    ::close(ready[0]);
    return got == 1 && answer == '1';
}

bool OtherUser::plantFile(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return written;
}

bool OtherUser::plantListeningSocket(const QByteArray &path)
{
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
           ::listen(fd, 16) == 0;
}

} // namespace tallowin::test
