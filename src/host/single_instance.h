#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace tallowin {

// One program per user session and configuration: two would hold two links for one device and ring
// twice. The first start holds a lock file and listens on a local socket; a later start asks it to
// bring its window forward and steps aside, handing over the launcher's activation token so that
// the desktop lets that window take the focus. A lock or socket left behind by a crashed program
// never blocks a start (the lock names a process that is gone; the socket is replaced). Both live
// in a folder only this user can enter: in a shared one another user could take the names first.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,   // this process serves later starts
        Running, // another start of ours runs and has been asked to present its window
        Refused, // the folder, the lock or the socket is not ours: problem() says why
    };

    // The folder defaults to the user's runtime folder, else a folder of our own in the user's
    // cache folder. Either must be a real folder that belongs to the user and nobody else may
    // enter.
    explicit SingleInstance(QString folder = QString());
    ~SingleInstance() override;

    // `activationToken`: what the launcher gave this start (XDG_ACTIVATION_TOKEN, or
    // DESKTOP_STARTUP_ID on X11); handed to the running program when there is one.
    Claim claim(const QByteArray &activationToken = QByteArray());

    // Whether the running program accepts this as a token: 1 to 255 printable ASCII characters,
    // no spaces.
    static bool isActivationToken(const QByteArray &token);

    QString socketPath() const { return _socketPath; }
    // Why claim() refused, for the user.
    QString problem() const { return _problem; }

Q_SIGNALS:
    // A later start asked for the window; `activationToken` is empty when it brought none.
    void presentRequested(const QString &activationToken);

private:
    void _serve(QLocalSocket *socket);
    Claim _refuse(const QString &problem);

    QString _socketPath;
    QString _problem;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer _server;
};

} // namespace tallowin
