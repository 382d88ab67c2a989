/*
 * Tracks whether the current card owns the app's screen, from begin() until the alarm is answered
 * or ends, so one ring closes the screen at most once. ended() also starts a timer whose check
 * clears a card still in view.
 */
#include "alarm/background/owned_screen.h"

#include "core/clock.h"
#include "core/log.h"

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

// After an alarm that asked the platform to close the app's screen, how long the card may stay.
constexpr qint64 kFinishCheckMs = 3000;

} // namespace

OwnedScreen::OwnedScreen(Actions actions) : _actions(std::move(actions)) {}

OwnedScreen::~OwnedScreen() = default;

void OwnedScreen::begin(const QVariant &appWasOpen)
{
    // Anything but a bool that is true, such as a missing value or the text "true", makes the card
    // own the screen.
    _owns = !(appWasOpen.typeId() == QMetaType::Bool && appWasOpen.toBool());
    _finishing = false;
}

void OwnedScreen::answered()
{
    if (_owns) {
        _owns = false;
        _actions.closeAppScreen();
    }
}

void OwnedScreen::ended()
{
    if (!_owns)
        return;
    // Cleared before the call out, so an answered() or ended() reached from within it does not
    // close the screen again.
    _owns = false;
    _finishing = true;
    _actions.closeAppScreen();
    _finishTimer = Clock::instance().singleShot(kFinishCheckMs, [this] { _finishCheck(); });
}

bool OwnedScreen::lifecycleChanged(const QString &previous, const QString &now)
{
    _lifecycle = now;
    return previous == u"resumed"_s && (now == u"paused"_s || now == u"hidden"_s) && _owns &&
           !_finishing;
}

void OwnedScreen::_finishCheck()
{
    if (!_actions.cardShows() || _lifecycle != u"resumed"_s)
        return;
    logLine(u"dismiss: still resumed after 3s; clearing the overlay"_s);
    _finishing = false;
    _actions.clearCard();
}

} // namespace tallowin
