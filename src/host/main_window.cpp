#include "main_window.h"

#include "core/json_numbers.h"
#include "core/log.h"
#include "desktop/desktop_window.h"
#include "platform/method_channel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QScreen>
#include <QStackedLayout>
#include <QVariantMap>
#include <QWindow>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// Window managers grant or refuse activation asynchronously; this is how long we give them.
constexpr int kActivationGraceMs = 400;

} // namespace

MainWindow::MainWindow(QWidget *root) : _visibleArea(screenArea())
{
    setWindowTitle(u"Tallowin"_s);
    auto *layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (root)
        layout->addWidget(root);
    // The window shrinks to the alarm card, smaller than the screens under it would ask for.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    resize(560, 720);
    _activationCheck.setSingleShot(true);
    _activationCheck.setInterval(kActivationGraceMs);
    connect(&_activationCheck, &QTimer::timeout, this, &MainWindow::_checkActivated);
}

MainWindow::~MainWindow() = default;

MainWindow::VisibleArea MainWindow::screenArea()
{
    return [](const QWidget &window) -> std::optional<QRect> {
        QScreen *screen = window.screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return std::nullopt;
        return screen->availableGeometry();
    };
}

void MainWindow::installChannel()
{
    const QPointer<MainWindow> window(this);
    MethodChannel(DesktopWindow::channelName)
        .setHandler([window](const QString &method, const QVariant &arguments) -> MethodReply {
            const bool known = method == u"present"_s || method == u"fit"_s ||
                               method == u"hide"_s || method == u"unfit"_s;
            if (!known)
                return MethodReply::notImplemented();
            if (!window)
                return MethodReply::success(false);
            if (method == u"present"_s)
                return MethodReply::success(window->presentWindow());
            if (method == u"fit"_s) {
                const QVariantMap size = arguments.toMap();
                // Whole numbers greater than 0.
                constexpr int largest = std::numeric_limits<int>::max();
                const auto width = json::wholeNumber(size.value(u"w"_s), 1, largest);
                const auto height = json::wholeNumber(size.value(u"h"_s), 1, largest);
                if (arguments.typeId() != QMetaType::QVariantMap || !width || !height)
                    return MethodReply::success(false);
                return MethodReply::success(window->fitWindow(int(*width), int(*height)));
            }
            if (method == u"hide"_s)
                window->hideWindow();
            else
                window->unfitWindow();
            return MethodReply::success(true);
        });
}

void MainWindow::showForMissingTray()
{
    show();
    _shownForMissingTray = true;
}

void MainWindow::trayAppeared()
{
    if (!_shownForMissingTray)
        return;
    logLine(u"tray appeared; the window goes back to it"_s);
    hideWindow();
}

bool MainWindow::presentWindow()
{
    // Asked for (a card, a second start, the tray): the window is no longer there for want of a
    // tray.
    _shownForMissingTray = false;
    const bool wasShown = isVisible() && !isMinimized();
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    // Hiding the active window ends Qt's own activation, but the platform may still count our
    // window as focused; shown again and focused, it then reports no change and no widget ever
    // gets the focus (no focus ring, Tab goes nowhere). Take the activation back in that case.
    if (windowHandle() && QGuiApplication::focusWindow() == windowHandle() &&
        QApplication::activeWindow() != this)
        QApplication::setActiveWindow(this);
    _activationCheck.start();
    return wasShown;
}

void MainWindow::_checkActivated()
{
    if (!isVisible() || isActiveWindow())
        return;
    // Focus-stealing prevention kept us in the background: ask for the user's attention instead,
    // until the window is activated.
    QApplication::alert(this, 0);
    _attentionRequest = true;
    if (!_attentionLogged) {
        _attentionLogged = true;
        logLine(u"window not activated by the window manager; asking for attention"_s);
    }
}

bool MainWindow::fitWindow(int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    if (!_savedFrame)
        _savedFrame = geometry();
    const std::optional<QRect> area = _visibleArea ? _visibleArea(*this) : std::nullopt;
    // What the window manager adds around the window (none while it is hidden or undecorated).
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const int left = inner.x() - frame.x();
    const int top = inner.y() - frame.y();
    const int extraWidth = frame.width() - inner.width();
    const int extraHeight = frame.height() - inner.height();
    if (!area) {
        resize(width, height);
        return true;
    }
    // The app asks for the size its content needs; the window manager's frame goes around it, and
    // the whole window must fit the visible area.
    const int outerWidth = std::min(width + extraWidth, area->width());
    const int outerHeight = std::min(height + extraHeight, area->height());
    const int x = area->x() + (area->width() - outerWidth) / 2;
    const int y = area->y() + (area->height() - outerHeight) / 2;
    setGeometry(x + left, y + top, std::max(1, outerWidth - extraWidth),
                std::max(1, outerHeight - extraHeight));
    return true;
}

void MainWindow::hideWindow()
{
    _shownForMissingTray = false;
    _activationCheck.stop();
    if (_attentionRequest) {
        // Hiding withdraws the window, and with it the attention request.
        _attentionRequest = false;
    }
    hide();
    _restoreFrame();
}

void MainWindow::unfitWindow()
{
    _restoreFrame();
}

void MainWindow::_restoreFrame()
{
    if (!_savedFrame)
        return;
    setGeometry(*_savedFrame);
    _savedFrame.reset();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The program lives in the tray: closing only puts the window away.
    event->ignore();
    hideWindow();
}

} // namespace tallowin
