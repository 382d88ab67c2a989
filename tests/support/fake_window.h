#pragma once

#include "desktop/desktop_window.h"
#include "platform/method_channel.h"

#include <QList>
#include <QSize>
#include <QStringList>
#include <QVariantMap>

namespace tallowin::test {

// The program's window as the window channel sees it: answers "present", "hide" and "fit" and
// records them. Takes the channel while it lives.
struct FakeWindow {
    bool visible = false;
    QStringList calls;
    QList<QSize> fits;
    // The activation token of each "present" (empty without one).
    QStringList presentTokens;

    FakeWindow()
    {
        MethodChannel(DesktopWindow::channelName)
            .setHandler([this](const QString &method, const QVariant &arguments) {
                calls << method;
                if (method == QStringLiteral("present")) {
                    presentTokens
                        << arguments.toMap().value(QStringLiteral("activationToken")).toString();
                    const bool was = visible;
                    visible = true;
                    return MethodReply::success(was);
                }
                if (method == QStringLiteral("hide"))
                    visible = false;
                if (method == QStringLiteral("fit")) {
                    const QVariantMap size = arguments.toMap();
                    fits << QSize(size.value(QStringLiteral("w")).toInt(),
                                  size.value(QStringLiteral("h")).toInt());
                }
                return MethodReply::success(true);
            });
    }
    ~FakeWindow() { MethodChannel(DesktopWindow::channelName).setHandler({}); }
    FakeWindow(const FakeWindow &) = delete;
    FakeWindow &operator=(const FakeWindow &) = delete;
};

} // namespace tallowin::test
