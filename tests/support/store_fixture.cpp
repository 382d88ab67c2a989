/*
 * Gives a test its own preference folder by pointing XDG_CONFIG_HOME at a temporary directory, and
 * puts the variable back at the end. The store is opened on first use and kept until restart() or
 * destruction, which also reset the process-wide one. The file helpers work on the disk directly,
 * past the opened store, so a test can check what was saved or plant text before the next load.
 */
#include "store_fixture.h"

#include "await_task.h"

#include "platform/linux/json_preference_backend.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace tallowin::test {

StoreFixture::StoreFixture()
    : _previousConfigHome(qgetenv("XDG_CONFIG_HOME")),
      _hadConfigHome(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(_dir.path()));
    Store::resetShared();
}

StoreFixture::~StoreFixture()
{
    _store.reset();
    Store::resetShared();
    // qgetenv gives an empty value both for an unset variable and for one set to nothing; the flag
    // tells them apart, so each is restored as it was.
    if (_hadConfigHome)
        qputenv("XDG_CONFIG_HOME", _previousConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

Store StoreFixture::store()
{
    if (!_store)
        _store = await(Store::open());
    return *_store;
}

void StoreFixture::restart()
{
    _store.reset();
    Store::resetShared();
}

QString StoreFixture::filePath() const
{
    return _dir.path() + QStringLiteral("/tallowin/tallowin.json");
}

QByteArray StoreFixture::fileText() const
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QJsonObject StoreFixture::fileObject() const
{
    return QJsonDocument::fromJson(fileText()).object();
}

QByteArray StoreFixture::fileWith(const QVariantMap &values)
{
    return JsonPreferenceBackend::render(QJsonObject::fromVariantMap(values));
}

void StoreFixture::writeFile(const QByteArray &text) const
{
    QDir().mkpath(_dir.path() + QStringLiteral("/tallowin"));
    // Written beside and renamed into place, as any writer of the real file does.
    const QString temporary = filePath() + QStringLiteral(".edit");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qFatal("could not write the test's preference file");
    file.close();
    // QFile::rename refuses to overwrite, so the old file has to go first.
    QFile::remove(filePath());
    if (!QFile::rename(temporary, filePath()))
        qFatal("could not replace the test's preference file");
}

void StoreFixture::setWritable(bool writable) const
{
    // Each write passes through a staging folder beside the file: a plain file in its place
    // fails every write, even for root, whom file modes do not stop.
    const QString staging = JsonPreferenceBackend::stagingFolder(filePath());
    // Clears the path whether it holds a folder or the blocker file of an earlier call, so calls
    // can repeat in any order. With writable true nothing is put back here.
    QDir(staging).removeRecursively();
    QFile::remove(staging);
    if (!writable) {
        QDir().mkpath(QFileInfo(staging).absolutePath());
        QFile blocker(staging);
        if (!blocker.open(QIODevice::WriteOnly))
            qFatal("could not block the test's preference writes");
    }
}

} // namespace tallowin::test
