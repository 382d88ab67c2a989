// tallowin-screenshots: renders every screen offscreen to PNG files, in the light and the dark
// look, at scale 1 and 2.
//   tallowin-screenshots [--only PREFIX] [--list] OUTPUT_FOLDER
// Files are named <scene>-<light|dark>@<scale>x.png. Each scale runs in a child process of its own
// with QT_SCALE_FACTOR set, so scale 2 is drawn at twice the resolution rather than enlarged.
#include "scenes.h"

#include "platform/secret_store.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>

#include <cstdlib>
#include <memory>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// Every screen file's scenes; a new screen adds one line.
QList<shots::Scene> allScenes()
{
    QList<shots::Scene> scenes;
    for (auto source :
         {shots::themeScenes, shots::pairScenes, shots::homeScenes, shots::alarmScenes,
          shots::sendersScenes, shots::testAlarmScenes, shots::readinessScenes})
        scenes += source();
    return scenes;
}

// Secrets of the scratch configuration stay in memory: the program never touches a keyring.
class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<bool> isAvailable() override { co_return true; }
    QCoro::Task<std::optional<QString>> read(QString name) override
    {
        if (_entries.contains(name))
            co_return _entries.value(name);
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString name, QString secret) override
    {
        _entries.insert(name, secret);
        co_return;
    }
    QCoro::Task<void> remove(QString name) override
    {
        _entries.remove(name);
        co_return;
    }
    void clear() { _entries.clear(); }

private:
    QHash<QString, QString> _entries;
};

MemorySecretStore *memorySecrets = nullptr;
QString scratchConfig;

int renderAll(const QString &outDir, const QString &only, int scale)
{
    QTextStream out(stdout);
    int written = 0;
    for (const shots::Scene &scene : allScenes()) {
        if (!only.isEmpty() && !scene.name.startsWith(only))
            continue;
        for (const Brightness look : {Brightness::light, Brightness::dark}) {
            shots::resetStore();
            std::unique_ptr<QWidget> root(scene.make());
            AppTheme::applyTo(root.get(), look);
            root->resize(scene.size);
            root->show();
            shots::pump();
            if (scene.prepare)
                scene.prepare(root.get());
            shots::pump();
            const QPixmap picture = root->grab();
            const QString file = u"%1/%2-%3@%4x.png"_s.arg(
                outDir, scene.name, look == Brightness::light ? u"light"_s : u"dark"_s,
                QString::number(scale));
            if (!picture.save(file)) {
                QTextStream(stderr) << "could not write " << file << Qt::endl;
                return EXIT_FAILURE;
            }
            out << file << " " << picture.width() << "x" << picture.height() << Qt::endl;
            ++written;
        }
    }
    if (written == 0) {
        QTextStream(stderr) << "no scene matches \"" << only << "\"" << Qt::endl;
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

// Runs this program once per scale, each with its own QT_SCALE_FACTOR.
int renderEachScale(const QStringList &arguments)
{
    for (const int scale : {1, 2}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    arguments.mid(1) + QStringList{u"--scale"_s, QString::number(scale)});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0)
            return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

} // namespace

namespace tallowin::shots {

Store store()
{
    return QCoro::waitFor(Store::open());
}

void resetStore()
{
    Store::resetShared();
    QDir(scratchConfig + u"/tallowin"_s).removeRecursively();
    if (memorySecrets)
        memorySecrets->clear();
}

void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < ms);
}

bool pumpUntil(const std::function<bool()> &done, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace tallowin::shots

int main(int argc, char **argv)
{
    // Offscreen unless the caller asked for a platform (a visible run under X shows nothing
    // different, it only flashes windows).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The scale is fixed when the application starts: take it from --scale before that.
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--scale") == 0)
            qputenv("QT_SCALE_FACTOR", argv[i + 1]);
    }
    // The scenes store what they show: never in the user's configuration.
    QTemporaryDir scratch;
    scratchConfig = scratch.path();
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"tallowin-screenshots"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Renders Tallowin's screens offscreen to PNG files, in the light and the dark look, at "
        "scale 1 and 2: OUTPUT/<scene>-<light|dark>@<scale>x.png."_s);
    parser.addHelpOption();
    const QCommandLineOption only(u"only"_s, u"Only the scenes whose name starts with PREFIX."_s,
                                  u"prefix"_s);
    const QCommandLineOption list(u"list"_s, u"Print the scene names and exit."_s);
    const QCommandLineOption scale(u"scale"_s, u"Render at this scale only (1 or 2)."_s,
                                   u"scale"_s);
    parser.addOptions({only, list, scale});
    parser.addPositionalArgument(u"output"_s, u"The folder the pictures go to."_s);
    parser.process(app);

    if (parser.isSet(list)) {
        for (const shots::Scene &scene : allScenes())
            QTextStream(stdout) << scene.name << Qt::endl;
        return EXIT_SUCCESS;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) {
        QTextStream(stderr) << parser.helpText();
        return 2;
    }
    const QString outDir = positional.first();
    if (!QDir().mkpath(outDir)) {
        QTextStream(stderr) << "could not create " << outDir << Qt::endl;
        return EXIT_FAILURE;
    }
    if (!parser.isSet(scale))
        return renderEachScale(QCoreApplication::arguments());

    MemorySecretStore secrets;
    memorySecrets = &secrets;
    SecretStore::setInstance(&secrets);
    shots::installStillReadiness();
    const int result = renderAll(outDir, parser.value(only), parser.value(scale).toInt());
    SecretStore::setInstance(nullptr);
    memorySecrets = nullptr;
    return result;
}
