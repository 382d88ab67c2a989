#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace tallowin {

// One program per user session and configuration: two would hold two links for one device and ring
// twice. The first
// start holds a lock file and listens on a local socket; a later start asks it to bring its
// window forward and steps aside. A lock or socket left behind by a crashed program never blocks
// a start (the lock names a process that is gone; the socket is replaced).
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The folder defaults to the user's runtime folder (private to the user), else the temporary
    // folder with the user's id in the name.
    explicit SingleInstance(QString folder = QString());
    ~SingleInstance() override;

    // True when this process is the first: it then serves later starts. False when another one
    // runs; it has been asked to present its window.
    bool claim();

    QString socketPath() const { return _socketPath; }

Q_SIGNALS:
    void presentRequested();

private:
    void _serve(QLocalSocket *socket);

    QString _socketPath;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer _server;
};

} // namespace tallowin
