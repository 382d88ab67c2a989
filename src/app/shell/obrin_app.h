#pragma once

#include "models/device_settings.h"
#include "shell/obrin_shell.h"
#include "store/store.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;

namespace tallowin {

class ObrinShell;

// The root of the app: owns the look (light, dark or the system's) and holds the shell once the
// store is open.
class ObrinApp : public QWidget {
    Q_OBJECT
public:
    explicit ObrinApp(QWidget *parent = nullptr);
    ~ObrinApp() override;

    // Runs the shell on the opened store.
    void run(Store store);
    // Stops the alarm service, if it runs (the program is about to end).
    QCoro::Task<void> shutdown();

    ThemeMode themeMode() const { return _themeMode; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _setThemeMode(ThemeMode mode, bool animate);
    // The line shown until the shell runs (or why it cannot), made once there is a window to show
    // it in.
    void _showWaiting(const QString &text);

    ThemeMode _themeMode = ThemeMode::system;
    QStackedLayout *_stack = nullptr;
    QLabel *_waiting = nullptr;
    QString _waitingText;
    QPointer<ObrinShell> _shell;

    friend QCoro::Task<void> appMain(QPointer<ObrinApp> app);
};

// The app's program entry: opens the store and runs the app in the given root. The program that
// hosts the app puts the root (createApp) into its window and starts appMain on it.
ObrinApp *createApp();
QCoro::Task<void> appMain(QPointer<ObrinApp> app);
// Puts the app's icon in the tray now, or the moment the session's tray appears (appMain does
// too). Answers whether the session has a tray now; `onLateTray` runs, while `receiver` lives,
// once the icon went in after a start without one.
bool startTray(QObject *receiver, std::function<void()> onLateTray);

} // namespace tallowin
