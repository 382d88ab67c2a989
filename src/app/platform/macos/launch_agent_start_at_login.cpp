// Start at login on macOS: a LaunchAgent in the user's ~/Library/LaunchAgents, loaded by launchd
// at the next login. Compiled only there.
#include "platform/readiness_sources.h"
#include "platform/start_at_login.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

namespace {

// Turns start at login on or off by writing or deleting one property list, whose presence is the
// whole state. The text from agentText() is both what gets written and the measure of whether an
// existing file is ours, which setEnabled() checks before it touches anything. The watcher
// factories at the end return null.
const QString kLabel = u"com.mirelo.tallowin"_s;

QString agentPath()
{
    return QDir::homePath() + u"/Library/LaunchAgents/"_s + kLabel + u".plist"_s;
}

QByteArray agentText()
{
    // The path goes into XML, so a folder named A&B must become A&amp;B or the list would not
    // parse.
    const QByteArray program = QCoreApplication::applicationFilePath().toHtmlEscaped().toUtf8();
    // The label is spelled out again here and must match kLabel. Changing any byte makes files
    // written earlier count as hand-made.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "  <key>Label</key><string>com.mirelo.tallowin</string>\n"
           "  <key>ProgramArguments</key>\n  <array>\n"
           "    <string>" +
           program +
           "</string>\n"
           "    <string>--hidden</string>\n  </array>\n"
           "  <key>RunAtLoad</key><true/>\n"
           "  <key>ProcessType</key><string>Interactive</string>\n"
           "</dict>\n</plist>\n";
}

class LaunchAgentStartAtLogin final : public StartAtLogin {
public:
    QCoro::Task<bool> isEnabled() override { co_return QFileInfo::exists(agentPath()); }

    QCoro::Task<void> setEnabled(bool on) override
    {
        if (isHandMade())
            throw StartAtLoginError(u"Your own LaunchAgent is left as it is: "_s + agentPath());
        const QString path = agentPath();
        if (!on) {
            // With no file there is nothing to remove, and switching off succeeds.
            if (QFileInfo::exists(path) && !QFile::remove(path))
                throw StartAtLoginError(u"Could not remove "_s + path + u'.');
        } else {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QSaveFile file(path);
            const QByteArray text = agentText();
            // QSaveFile replaces the target only in commit(), so a failed or short write leaves
            // the earlier file intact.
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() ||
                !file.commit())
                throw StartAtLoginError(u"Could not write "_s + path + u'.');
        }
        Q_EMIT changed();
        co_return;
    }

    bool isHandMade() const override
    {
        // A missing file fails to open and gives false, which lets setEnabled() create the first
        // one.
        QFile file(agentPath());
        return file.open(QIODevice::ReadOnly) && file.readAll() != agentText();
    }
};

} // namespace

StartAtLogin *createStartAtLogin()
{
    // Created without a parent, so nothing here deletes it.
    return new LaunchAgentStartAtLogin;
}

// The readiness card's desktop watchers are Linux's; here their rows stay quiet.
std::shared_ptr<NotificationWatcher> createNotificationWatcher()
{
    return nullptr;
}

std::shared_ptr<TrayWatcher> createTrayWatcher()
{
    return nullptr;
}

} // namespace tallowin
