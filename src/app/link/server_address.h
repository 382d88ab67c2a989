#pragma once

#include <QString>

namespace tallowin {

// The server's address as the user typed it, checked before anything is sent there. The pairing
// code, then the device token (in a header and in the live link's URL) travel to this address, so
// it must be https; plain http only reaches a server on this computer (a local hub).
class ServerAddress {
public:
    // Without a scheme the address is an https one; the scheme is written in lower case.
    static ServerAddress check(const QString &typed);

    bool isAcceptable() const { return _problem.isEmpty(); }
    // The address to use; empty when it is refused.
    const QString &url() const { return _url; }
    // Why it is refused, for the user; empty when it is not.
    const QString &problem() const { return _problem; }

    // localhost, 127.0.0.0/8 and ::1.
    static bool isLoopbackHost(const QString &host);

private:
    ServerAddress(QString url, QString problem);

    QString _url;
    QString _problem;
};

} // namespace tallowin
