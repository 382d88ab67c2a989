#pragma once

#include "platform/tray_service.h"

#include <QStringList>

#include <vector>

namespace tallowin::test {

// A tray that records what it was asked to show and can be told to fail.
class FakeTrayService final : public TrayService {
public:
    bool hasTray() override { return !unavailable; }
    void setTrayAppeared(std::function<void()> callback) override
    {
        appeared = std::move(callback);
    }
    void addListener(Listener listener) override;
    void setIcon(const QString &assetPath) override;
    void setContextMenu(const QList<TrayMenuEntry> &entries) override;
    void popUpContextMenu() override { ++popUps; }
    void setToolTip(const QString &text) override;
    void destroy() override;

    // The session's tray starts (after the program did).
    void appear();
    // What the user does.
    void emitEvent(TrayEvent event, const QString &menuKey = QString());
    // The label of the menu entry with that key, or a null string.
    QString label(const QString &key) const;

    bool unavailable = false; // addListener fails: no tray in the session
    bool noTooltips = false;  // setToolTip does not exist here
    bool failIcon = false;
    bool failMenu = false;
    bool failDestroy = false;

    QString icon;
    QList<TrayMenuEntry> menu;
    QStringList tooltips; // every tooltip set, in order
    int popUps = 0;
    int tooltipCalls = 0;
    bool destroyed = false;
    std::vector<Listener> listeners;
    std::function<void()> appeared;
};

} // namespace tallowin::test
