#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace tallowin {

class TimerHandle;

// The screens' side of a service that runs as a background task of its own (see
// BackgroundTaskHost): a ring can find the app closed and open it for its alarm. The ring message
// then says "app_was_open": false and the card owns the screen: ending that alarm closes the
// app's screen again instead of only taking the card away, and leaving the app during an alarm
// that ends by itself ends it.
//
// On the desktop the service runs in-process beside the screens (InProcessHost::uiIsInFront is
// always true), every ring says the app was open, and nothing here acts beyond begin() noting so.
class OwnedScreen {
public:
    struct Actions {
        // Closes the app's screen.
        std::function<void()> closeAppScreen;
        // Whether the card still shows.
        std::function<bool()> cardShows;
        // Takes the card away.
        std::function<void()> clearCard;
    };

    explicit OwnedScreen(Actions actions);
    ~OwnedScreen();

    // A card shows for a ring; `appWasOpen` is the ring message's value.
    void begin(const QVariant &appWasOpen);
    bool owns() const { return _owns; }
    // From the end of an owned alarm until its card goes: the card ends nothing more.
    bool finishing() const { return _finishing; }
    // The owned alarm was answered elsewhere: the screen closes.
    void answered();
    // The owned alarm ended here: the screen closes, and a card still shown 3 s later while the
    // app is in front is taken away.
    void ended();
    // The app's lifecycle moved ("resumed", "inactive", "hidden", "paused"). True when that takes
    // the app away from an owned card (whose alarm, if it ends by itself, then ends).
    bool lifecycleChanged(const QString &previous, const QString &now);

private:
    void _finishCheck();

    Actions _actions;
    bool _owns = false;
    bool _finishing = false;
    QString _lifecycle = QStringLiteral("resumed");
    std::unique_ptr<TimerHandle> _finishTimer;
};

} // namespace tallowin
