#include "main_window.h"

#include "core/json_numbers.h"
#include "core/log.h"
#include "desktop/desktop_window.h"
#include "platform/method_channel.h"
#include "single_instance.h"
#include "x11_activation.h"
#include "x11_geometry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QScreen>
#include <QStackedLayout>
#include <QVariantMap>
#include <QWindow>

#include <utility>

namespace tallowin {

using namespace Qt::StringLiterals;

namespace {

// Window managers grant or refuse activation asynchronously; this is how long we give them.
constexpr int kActivationGraceMs = 400;
// A fit is followed by a second map of the window once the size hints have reached the window
// manager.
constexpr int kFitCheckMs = 50;
// Under X11 the window manager applies the size itself; a busy one may take a moment, a tiling one
// never does: it is given this many checks before the window is mapped again.
constexpr int kFitChecksOnX11 = 5;

// No Wayland compositor raises or focuses a window that is already mapped behind another program,
// whatever the client asks, and an X11 window through Xwayland may be told it is active while the
// compositor keeps the keyboard elsewhere; a window mapped anew gets the focus on those that focus
// new windows.
bool underWaylandCompositor()
{
    return QGuiApplication::platformName().startsWith(u"wayland"_s) ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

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
    _fitCheck.setSingleShot(true);
    _fitCheck.setInterval(kFitCheckMs);
    connect(&_fitCheck, &QTimer::timeout, this, &MainWindow::_checkFitted);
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
            if (method == u"present"_s) {
                const QString token = arguments.toMap().value(u"activationToken"_s).toString();
                return MethodReply::success(window->presentWindow(
                    SingleInstance::isActivationToken(token.toUtf8()) ? token : QString()));
            }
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
    // Until the person uses it: a window in use does not vanish when the tray comes.
    qApp->installEventFilter(this);
}

void MainWindow::_endShownForMissingTray()
{
    if (!std::exchange(_shownForMissingTray, false))
        return;
    qApp->removeEventFilter(this);
}

void MainWindow::trayAppeared()
{
    if (!_shownForMissingTray)
        return;
    logLine(u"tray appeared; the window goes back to it"_s);
    hideWindow();
}

bool MainWindow::presentWindow(const QString &activationToken)
{
    // Asked for (a card, a second start, the tray): the window is no longer there for want of a
    // tray.
    _endShownForMissingTray();
    const bool wasShown = isVisible() && !isMinimized();
    _remapped = false;
    _presenting = true;
    // Under Wayland a window already on screen comes forward only with the desktop's permission (a
    // token, e.g. from a click on the notification), or by appearing anew. The token is tried
    // first: mapped again, the window would lose its place and flicker; where the token does no
    // good, the activation check maps it anew.
    const bool tokenFirst =
        !activationToken.isEmpty() && QGuiApplication::platformName() == u"wayland"_s;
    if (wasShown && underWaylandCompositor() && !_hasFocus() && !tokenFirst)
        _remap();
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    if (!activationToken.isEmpty())
        _useActivationToken(activationToken);
    activateWindow();
    _takeActivation();
    _activationCheck.start();
    return wasShown;
}

bool MainWindow::_hasFocus() const
{
    return windowHandle() && QGuiApplication::focusWindow() == windowHandle();
}

void MainWindow::_remap()
{
    _remapped = true;
    hide();
    show();
    raise();
    activateWindow();
}

void MainWindow::_takeActivation()
{
    // Hiding the active window ends Qt's own activation, but the platform may still count our
    // window as focused; shown again and focused, it then reports no change and no widget ever
    // gets the focus (no focus ring, Tab goes nowhere). Take the activation back in that case.
    if (windowHandle() && QGuiApplication::focusWindow() == windowHandle() &&
        QApplication::activeWindow() != this)
        QApplication::setActiveWindow(this);
}

void MainWindow::_checkActivated()
{
    if (!isVisible() || isActiveWindow())
        return;
    if (!_remapped) {
        // The window manager would not activate a window already on screen; one that focuses new
        // windows still takes a window that appears anew.
        _remap();
        _takeActivation();
        _activationCheck.start();
        return;
    }
    // Focus-stealing prevention kept us in the background: ask for the user's attention instead,
    // until the window is activated.
    QApplication::alert(this, 0);
    _attentionRequest = true;
    if (!_attentionLogged) {
        _attentionLogged = true;
        logLine(u"window not activated by the window manager; asking for attention"_s);
    }
}

void MainWindow::_useActivationToken(const QString &token)
{
    QWindow *handle = windowHandle();
    if (handle && !handle->isExposed()) {
        // Just shown: the activation goes out once the window is on the screen.
        _pendingToken = token;
        handle->removeEventFilter(this);
        handle->installEventFilter(this);
        return;
    }
    if (_tokenUse)
        _tokenUse(*this, token);
}

void MainWindow::platformTokenUse(MainWindow &window, const QString &token)
{
    const QString platform = QGuiApplication::platformName();
    if (platform == u"wayland"_s) {
        // Qt's Wayland platform takes the token from here on its next activation request (and
        // removes it, since a token is good for one activation only).
        qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
    } else if (platform == u"xcb"_s) {
        // After Qt's own activation request, which carries the time of our last event and would
        // otherwise overwrite the user's time recorded in the id.
        QTimer::singleShot(0, &window,
                           [&window, id = token.toLatin1()] { x11Activate(window, id); });
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (_shownForMissingTray) {
        const QEvent::Type type = event->type();
        const auto *widget = qobject_cast<const QWidget *>(watched);
        if ((type == QEvent::KeyPress || type == QEvent::MouseButtonPress ||
             type == QEvent::Wheel) &&
            widget && widget->window() == this)
            _endShownForMissingTray();
    }
    if (watched == windowHandle() && event->type() == QEvent::Expose && !_pendingToken.isEmpty() &&
        windowHandle()->isExposed()) {
        const QString token = std::exchange(_pendingToken, QString());
        windowHandle()->removeEventFilter(this);
        if (_tokenUse)
            _tokenUse(*this, token);
        windowHandle()->requestActivate();
    }
    return QWidget::eventFilter(watched, event);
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
        _fixSize(QSize(width, height));
        resize(width, height);
        return true;
    }
    // The app asks for the size its content needs; the window manager's frame goes around it, and
    // the whole window must fit the visible area.
    const int outerWidth = std::min(width + extraWidth, area->width());
    const int outerHeight = std::min(height + extraHeight, area->height());
    const int x = area->x() + (area->width() - outerWidth) / 2;
    const int y = area->y() + (area->height() - outerHeight) / 2;
    const QSize inside(std::max(1, outerWidth - extraWidth),
                       std::max(1, outerHeight - extraHeight));
    _fixSize(inside);
    setGeometry(x + left, y + top, inside.width(), inside.height());
    return true;
}

void MainWindow::_fixSize(QSize size)
{
    // A fixed size (minimum == maximum) is the hint tiling window managers honour by floating the
    // window at that size instead of giving it a tile.
    setMinimumSize(size);
    setMaximumSize(size);
    _fixedSize = size;
    _fitChecks = 0;
    if (isVisible())
        _fitCheck.start();
}

void MainWindow::_checkFitted()
{
    if (!_fixedSize || !isVisible())
        return;
    // A window manager that gave the window its fixed size has placed it as asked: mapping it
    // again would only make the card flicker.
    const qreal ratio = devicePixelRatioF();
    const QSize wanted(qRound(_fixedSize->width() * ratio), qRound(_fixedSize->height() * ratio));
    const std::optional<QSize> given = x11WindowSize(*this);
    if (given == wanted) {
        _fixedSize.reset();
        return;
    }
    if (given && ++_fitChecks < kFitChecksOnX11) {
        _fitCheck.start();
        return;
    }
    _fixedSize.reset();
    // Tiling window managers decide whether a window floats only as it is mapped (a fixed size
    // floats it at that size): map it again with the size fixed, keeping the focus it had.
    const bool focused = _hasFocus() || isActiveWindow();
    hide();
    show();
    // The size the tiling window manager ignored: a floating window gets it.
    x11RequestGeometry(*this, QRect(geometry().topLeft() * ratio, wanted));
    if (focused) {
        raise();
        activateWindow();
        _takeActivation();
    }
}

void MainWindow::_releaseSize()
{
    _fitCheck.stop();
    _fixedSize.reset();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void MainWindow::hideWindow()
{
    _endShownForMissingTray();
    _activationCheck.stop();
    _presenting = false;
    if (_attentionRequest) {
        // Hiding withdraws the window, and with it the attention request.
        _attentionRequest = false;
    }
    _pendingToken.clear();
    hide();
    _releaseSize();
    _restoreFrame();
}

void MainWindow::unfitWindow()
{
    _releaseSize();
    _restoreFrame();
}

void MainWindow::_restoreFrame()
{
    if (!_savedFrame)
        return;
    setGeometry(*_savedFrame);
    _savedFrame.reset();
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && _presenting && isActiveWindow()) {
        // What a refused activation is told apart from in the log (and timed by benchmarks).
        _presenting = false;
        logLine(_remapped ? u"window activated (mapped again)"_s : u"window activated"_s);
    }
    QWidget::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The program lives in the tray: closing only puts the window away.
    event->ignore();
    hideWindow();
}

} // namespace tallowin
