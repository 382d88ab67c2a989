#include "fuzz_support.h"

#include "platform/wake_monitor.h"
#include "store/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace tallowin::fuzz {

namespace {

QTemporaryDir *configHome = nullptr;
test::FakeSecretStore *secrets = nullptr;

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The app's own lines are noise here; Qt's fatal messages still end the run.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

void initialize(int *argc, char ***argv)
{
    qInstallMessageHandler(quiet);
    static QCoreApplication app(*argc, *argv);
    // In memory where there is such a folder: the store writes its file for most inputs.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                             ? QStringLiteral("/dev/shm")
                             : QDir::tempPath();
    configHome = new QTemporaryDir(base + QStringLiteral("/tallowin-fuzz-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome->path()));
    // No system bus: nothing may restart a link behind the input's back.
    WakeMonitor::setInstance(new WakeMonitor);
    secrets = new test::FakeSecretStore;
    // The folder goes when the run ends normally; libFuzzer leaves by exit().
    std::atexit([] { delete configHome; });
}

test::FakeSecretStore &keyring()
{
    return *secrets;
}

QString preferencePath()
{
    return configHome->path() + QStringLiteral("/tallowin/tallowin.json");
}

void resetStore(const std::optional<QByteArray> &text)
{
    Store::resetShared();
    secrets->entries.clear();
    secrets->requests.clear();
    const QString path = preferencePath();
    QFile::remove(path);
    if (!text)
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*text) != text->size())
        fail("could not write the preference file");
}

void run(QCoro::Task<void> &&task)
{
    QCoro::waitFor(std::move(task));
}

void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "property failed: %s%s%s\n", what, detail.isEmpty() ? "" : ": ",
                 qPrintable(detail));
    std::abort();
}

std::optional<QJsonObject> objectOf(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace tallowin::fuzz
