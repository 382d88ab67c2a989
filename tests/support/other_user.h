#pragma once

#include <QByteArray>

#include <functional>
#include <sys/types.h>

namespace tallowin::test {

// A child process running as another user (nobody's uid and gid), for files and sockets that belong
// to someone else: what a second account on the same machine could leave in a shared folder. Only
// root can switch users; tests skip without it.
class OtherUser {
public:
    static constexpr uid_t kUid = 65534;
    static bool available();

    OtherUser() = default;
    ~OtherUser();
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;

    // Runs `setup` in a child that has become the other user; the child then stays alive (so a
    // socket it listens on keeps listening) until this object goes. True when setup returned true.
    // `setup` runs after fork(): plain system calls only, on data prepared beforehand.
    bool start(const std::function<bool()> &setup);

    // For `setup`: a file with this content (mode 0644), and a socket listening at the path.
    static bool plantFile(const QByteArray &path, const QByteArray &content);
    static bool plantListeningSocket(const QByteArray &path);

private:
    pid_t _child = -1;
};

} // namespace tallowin::test
