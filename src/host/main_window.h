#pragma once

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tallowin {

// The program's single window. It hosts the app's root widget and answers the window channel.
// It is never closed while the program runs: closing it puts it away. A plain widget: nothing of a
// main window's bars and docks is used, and an idle program should not load their code.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    // Where a fitted window may go: the visible part of the window's screen (without panels and
    // docks), or none when no screen is known.
    using VisibleArea = std::function<std::optional<QRect>(const QWidget &window)>;

    explicit MainWindow(QWidget *root = nullptr);
    ~MainWindow() override;

    // Answers "com.mirelo.tallowin/window" for this window while it exists, and false to every
    // method once it is gone.
    void installChannel();

    // Whether the window was visible and not minimised before; brings it forward. With an
    // activation token (from the desktop: a notification's click, a launcher), the desktop lets
    // the window take the focus, where it would otherwise refuse.
    bool presentWindow(const QString &activationToken = QString());
    // The size the app's content needs (the window manager's frame comes on top, and the whole
    // window stays within the visible area); false (and nothing changes) unless both are greater
    // than 0.
    bool fitWindow(int width, int height);
    void hideWindow();
    void unfitWindow();
    // A hidden start in a session without a tray shows the window: there would be no way to
    // reach the program otherwise.
    void showForMissingTray();
    // The session's tray appeared: a window shown only for its absence, neither brought forward
    // nor used (a key, a click) since, goes back to it.
    void trayAppeared();
    bool isShownForMissingTray() const { return _shownForMissingTray; }

    void setVisibleArea(VisibleArea area) { _visibleArea = std::move(area); }
    // How an activation token reaches the platform, once the window is on the screen (tests
    // replace it; the default hands it to Wayland or X11).
    using TokenUse = std::function<void(MainWindow &window, const QString &token)>;
    void setTokenUse(TokenUse use) { _tokenUse = std::move(use); }
    static void platformTokenUse(MainWindow &window, const QString &token);
    std::optional<QRect> savedFrame() const { return _savedFrame; }

    static VisibleArea screenArea();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _checkActivated();
    // Hands the token to the platform for the next activation request.
    void _useActivationToken(const QString &token);
    bool _hasFocus() const;
    // Unmaps the window and maps it again.
    void _remap();
    void _takeActivation();
    void _fixSize(QSize size);
    void _checkFitted();
    void _releaseSize();
    void _restoreFrame();
    // The window is no longer there only for want of a tray.
    void _endShownForMissingTray();

    // The window's geometry (without the window manager's frame) from before the first fit.
    std::optional<QRect> _savedFrame;
    // Set while the window asks for the user's attention because it could not be activated.
    bool _attentionRequest = false;
    bool _attentionLogged = false;
    bool _shownForMissingTray = false;
    QTimer _activationCheck;
    // Whether this present already mapped the window anew to get it activated.
    bool _remapped = false;
    // A present waits for the window manager's activation (logged once it comes).
    bool _presenting = false;
    // The size of the last fit, until the window is mapped again with it.
    std::optional<QSize> _fixedSize;
    QTimer _fitCheck;
    int _fitChecks = 0;
    // A token that waits for the window to be mapped: a compositor ignores activating a surface
    // it does not show yet.
    QString _pendingToken;
    VisibleArea _visibleArea;
    TokenUse _tokenUse = &MainWindow::platformTokenUse;
};

} // namespace tallowin
