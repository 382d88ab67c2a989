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

    // Whether the window was visible and not minimised before; brings it forward.
    bool presentWindow();
    // The size the app's content needs (the window manager's frame comes on top, and the whole
    // window stays within the visible area); false (and nothing changes) unless both are greater
    // than 0.
    bool fitWindow(int width, int height);
    void hideWindow();
    void unfitWindow();

    void setVisibleArea(VisibleArea area) { _visibleArea = std::move(area); }
    std::optional<QRect> savedFrame() const { return _savedFrame; }

    static VisibleArea screenArea();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _checkActivated();
    bool _hasFocus() const;
    // Unmaps the window and maps it again.
    void _remap();
    void _takeActivation();
    void _fixSize(QSize size);
    void _checkFitted();
    void _releaseSize();
    void _restoreFrame();

    // The window's geometry (without the window manager's frame) from before the first fit.
    std::optional<QRect> _savedFrame;
    // Set while the window asks for the user's attention because it could not be activated.
    bool _attentionRequest = false;
    bool _attentionLogged = false;
    QTimer _activationCheck;
    // Whether this present already mapped the window anew to get it activated.
    bool _remapped = false;
    // A present waits for the window manager's activation (logged once it comes).
    bool _presenting = false;
    // The size of the last fit, until the window is mapped again with it.
    std::optional<QSize> _fixedSize;
    QTimer _fitCheck;
    VisibleArea _visibleArea;
};

} // namespace tallowin
