/*
 * Sends present, hide and fit requests to the window over a method channel, logging failures
 * instead of passing them on, and decides when to fit the window to an alarm card. AlarmWindowFit
 * collects two facts in either order, raised and measured, and runs its action once when both
 * hold.
 */
#include "desktop/desktop_window.h"

#include "core/failure.h"
#include "core/log.h"
#include "platform/method_channel.h"

#include <QVariantMap>

namespace tallowin {

using namespace Qt::StringLiterals;

const QString DesktopWindow::channelName = u"com.mirelo.tallowin/window"_s;

QCoro::Task<bool> DesktopWindow::present(QString activationToken)
{
    try {
        // Stays an invalid QVariant when there is no token.
        QVariant arguments;
        if (!activationToken.isEmpty())
            arguments = QVariantMap{{u"activationToken"_s, activationToken}};
        const QVariant answer =
            co_await MethodChannel(channelName).invokeMethod(u"present"_s, arguments);
        // No answer counts as "was visible": the caller then leaves the window's size alone.
        co_return answer.typeId() == QMetaType::Bool ? answer.toBool() : true;
    } catch (const std::exception &error) {
        logLine(u"window present failed: "_s + errorText(error));
    }
    co_return true;
}

QCoro::Task<void> DesktopWindow::hide()
{
    try {
        co_await MethodChannel(channelName).invokeMethod(u"hide"_s);
    } catch (const std::exception &error) {
        logLine(u"window hide failed: "_s + errorText(error));
    }
}

QCoro::Task<void> DesktopWindow::fitTo(int width, int height)
{
    try {
        QVariantMap size;
        size.insert(u"w"_s, width);
        size.insert(u"h"_s, height);
        co_await MethodChannel(channelName).invokeMethod(u"fit"_s, size);
    } catch (const std::exception &error) {
        logLine(u"window fit failed: "_s + errorText(error));
    }
}

AlarmWindowFit::AlarmWindowFit(FitAction fit) : _fit(std::move(fit)) {}

// Keeps _raised: a window already raised for the alarm is fitted as soon as the next card is
// measured. reset() forgets that too.
void AlarmWindowFit::newCardComing()
{
    _cardSize.reset();
    _done = false;
}

void AlarmWindowFit::raisedForAlarm()
{
    _raised = true;
    _maybe();
}

void AlarmWindowFit::measured(QSizeF cardSize)
{
    _cardSize = cardSize;
    _maybe();
}

void AlarmWindowFit::reset()
{
    _raised = false;
    _cardSize.reset();
    _done = false;
}

void AlarmWindowFit::_maybe()
{
    if (_done || !_raised || !_cardSize)
        return;
    // Set before the action runs, so a measurement made during the fit cannot start a second one.
    _done = true;
    if (_fit)
        _fit(*_cardSize);
}

} // namespace tallowin
