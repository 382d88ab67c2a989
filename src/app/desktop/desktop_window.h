#pragma once

#include <QCoro/QCoroTask>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace tallowin {

// The app's requests to the program's window, over the window channel. None of them ever fails
// towards its caller: a failure is logged and a harmless answer given.
class DesktopWindow {
public:
    static const QString channelName;

    // Brings the window forward. Answers whether it was visible and not minimised before; true
    // when the request failed or got no answer, so that the caller neither fits nor hides it.
    // `activationToken`: the desktop's permission to take the focus (from a notification's click
    // or a launcher), where it would otherwise be refused; empty when there is none.
    static QCoro::Task<bool> present(QString activationToken = QString());
    // Puts the window away and gives it back the size it had before a fit.
    static QCoro::Task<void> hide();
    // Shrinks the window to this outer size, centred on its screen.
    static QCoro::Task<void> fitTo(int width, int height);
};

// Decides when the window may be fitted to the alarm card: exactly once per card, and only when
// the window was brought forward for the alarm and the card has been measured, whichever comes
// last.
class AlarmWindowFit {
public:
    using FitAction = std::function<void(QSizeF cardSize)>;

    explicit AlarmWindowFit(FitAction fit);

    void newCardComing();
    void raisedForAlarm();
    void measured(QSizeF cardSize);
    void reset();

private:
    void _maybe();

    FitAction _fit;
    bool _raised = false;
    std::optional<QSizeF> _cardSize;
    bool _done = false;
};

} // namespace tallowin
