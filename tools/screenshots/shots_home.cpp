// The home screen in its two layouts, every status state, and the unpair question.
#include "scenes.h"

#include "alarm/alarm_runtime.h"
#include "core/clock.h"
#include "link/sender_client.h"
#include "ui/home/home_card.h"
#include "ui/home/home_screen.h"
#include "ui/home/home_status_card.h"
#include "ui/home/unpair_dialog.h"
#include "ui/theme.h"
#include "ui/widgets/message_bar.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tallowin::shots {

namespace {

// In milliseconds, to go with Clock's nowMs(). For example 26 * 60 * kMinute is 93,600,000 ms, or
// 26 hours, which puts that alert on an earlier day at whatever hour the program runs.
constexpr qint64 kMinute = 60'000;

// The pictures need no alarm service: what the screen sends goes nowhere.
class SilentRuntime final : public AlarmRuntime {
public:
    // The co_return makes the empty body a coroutine, which finishes without waiting for anything.
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    void toAlarm(const QVariant &) override {}
    // No listener is kept, so each caller can get the same id and unlisten has nothing to undo.
    ListenerId listen(QObject *, Listener) override { return 0; }
    void unlisten(ListenerId) override {}
};

// One instance lives until the program ends and so outlasts the screens that are given a reference
// to it. It holds no state, so scenes can share it.
SilentRuntime &runtime()
{
    static SilentRuntime instance;
    return instance;
}

// Fills the store that resetStore has just emptied. Every write is waited for, so all of it is in
// place when the caller builds its widgets from a store opened afterwards.
void seed(bool muted)
{
    Store s = store();
    // Taken once, so the distances between records are exact: the two times of a3, 47 and 44
    // minutes back, lie three minutes apart.
    const qint64 now = Clock::instance().nowMs();
    QCoro::waitFor(s.setBaseUrl(u"https://hub.tallowin.app"_s));
    QCoro::waitFor(s.savePairing(u"dev_7Qm2xK4pLs"_s, u"Studio iMac"_s, u"token"_s));
    // The alerts below refer to these chimes by slug, so a slug changed here has to change there
    // too.
    QCoro::waitFor(s.saveChimes(QJsonArray{
        QJsonObject{
            {u"slug"_s, u"doorbell"_s},
            {u"name"_s, u"Doorbell"_s},
            {u"version"_s, 4},
            {u"spec"_s, QJsonObject{{u"audio"_s, QJsonObject{{u"source"_s, u"builtin:chime"_s}}}}}},
        QJsonObject{
            {u"slug"_s, u"server-down"_s},
            {u"name"_s, u"Server down"_s},
            {u"version"_s, 2},
            {u"spec"_s, QJsonObject{{u"priority"_s, u"critical"_s},
                                    {u"audio"_s, QJsonObject{{u"source"_s, u"builtin:alert"_s}}}}}},
        QJsonObject{
            {u"slug"_s, u"quiet-note"_s},
            {u"name"_s, u"Quiet note"_s},
            {u"version"_s, 1},
            {u"spec"_s, QJsonObject{{u"audio"_s, QJsonObject{{u"source"_s, u"silent"_s}}}}}},
    }));
    // Oldest first: each new alert goes to the top.
    const QList<AlertRecord> alerts{
        AlertRecord(u"a6"_s, u"doorbell"_s, u"Parcel at the back gate"_s, QString(),
                    now - 26 * 60 * kMinute, u"rang"_s, false, false, {}, now - 26 * 60 * kMinute),
        AlertRecord(u"a5"_s, u"quiet-note"_s, QString(), u"Build 4812 finished"_s,
                    now - 5 * 60 * kMinute, u"rang"_s, false, false),
        AlertRecord(u"a4"_s, u"doorbell"_s, u"Front door"_s, u"Someone is at the front door"_s,
                    now - 3 * 60 * kMinute, u"suppressed"_s, false, true, now - 2 * 60 * kMinute),
        AlertRecord(u"a3"_s, u"server-down"_s, u"Database unreachable"_s,
                    u"Primary stopped answering health checks from two regions; failover did "
                    u"not start because the replica is more than 30 s behind."_s,
                    now - 47 * kMinute, u"rang"_s, false, true, now - 44 * kMinute),
        AlertRecord(u"a2"_s, u"server-down"_s, u"Disk almost full"_s, u"/var on web-2 is at 96%"_s,
                    now - 12 * kMinute, u"silent"_s, true, true),
        AlertRecord(u"a1"_s, u"doorbell"_s, u"Dinner is ready"_s, u"Come down, it's getting cold"_s,
                    now - 30'000, u"rang"_s, false, true),
    };
    for (const AlertRecord &a : alerts)
        QCoro::waitFor(s.addAlert(a));
    if (muted) {
        // The mute ends 7,199,000 ms from now, one second short of two hours, so the time left is
        // below two hours from the first paint.
        QCoro::waitFor(s.saveSettings(
            DeviceSettings(0.72, true, true, true, 60, now + 2 * 60 * kMinute - 1000)));
    } else {
        // Differs from the muted settings in the last two values: 120 instead of 60, and 0 in
        // place of an end time.
        QCoro::waitFor(s.saveSettings(DeviceSettings(0.72, true, true, true, 120, 0)));
    }
}

// Seeds first, because the screen is built on what the store holds. The status is set by hand, as
// SilentRuntime never reports one. The screen has no parent; renderAll owns and deletes it.
QWidget *home(const LinkStatus &status, bool muted)
{
    seed(muted);
    auto screen = new HomeScreen(store(), runtime());
    screen->setStatus(status);
    return screen;
}

// The order matters: refreshStates gives state i to card i and shows the stored, muted settings on
// the first one only. A state added here gets its own card, but the scene's fixed height of 900
// may then need to grow.
QList<LinkStatus> stateList()
{
    return {
        LinkStatus(u"live"_s, std::nullopt, 1289, std::nullopt),
        LinkStatus(u"connecting"_s, std::nullopt, 1289, std::nullopt),
        LinkStatus(u"retrying"_s, u"connection refused"_s, 1289, 16),
        LinkStatus(u"offline"_s, u"the server did not answer within 20 s"_s, 1289, std::nullopt),
        LinkStatus::stopped(),
    };
}

// The status card in each of its states, one above the other.
QWidget *statusStates()
{
    seed(true);
    auto page = new QWidget;
    page->setProperty("role", u"page"_s);
    page->setAttribute(Qt::WA_StyledBackground);
    auto column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    // The column already belongs to the page, so each card becomes the page's child as it is
    // added, in the order refreshStates later finds them.
    for (qsizetype i = 0; i < stateList().size(); ++i)
        column->addWidget(new HomeStatusCard);
    column->addStretch();
    return page; // refreshStates fills the cards in once the look is applied
}

// Runs as the scene's `prepare`, after AppTheme::applyTo, so AppTheme::c(page) returns the colours
// of the look being drawn; while the page is being made that look is not yet set.
void refreshStates(QWidget *page)
{
    const QList<LinkStatus> states = stateList();
    const Store s = store();
    const DeviceSettings settings = s.settings();
    const auto cards = page->findChildren<HomeStatusCard *>();
    for (int i = 0; i < cards.size() && i < states.size(); ++i) {
        // Card 0 takes the muted settings that seed(true) stored, the others default ones, so the
        // mute is passed to the live state alone.
        const HomeView view{s, i == 0 ? settings : DeviceSettings(), states[i], ThemeMode::system,
                            AppTheme::c(page)};
        cards[i]->refresh(view);
    }
}

} // namespace

// The statuses are captured by value because the lambdas run after this function has returned.
// Mute and link state are mixed on purpose across the layouts: wide is shown live and unmuted,
// then retrying and muted; narrow is live and muted.
QList<Scene> homeScenes()
{
    const LinkStatus live(u"live"_s, std::nullopt, 1289, std::nullopt);
    const LinkStatus retrying(u"retrying"_s, u"connection refused"_s, 1289, 16);
    return {
        {u"home-wide"_s, [live] { return home(live, false); }, QSize(1180, 1200)},
        {u"home-wide-muted"_s, [retrying] { return home(retrying, true); }, QSize(1180, 1200)},
        {u"home-narrow"_s, [live] { return home(live, true); }, QSize(400, 2300)},
        {u"home-message"_s, [live] { return home(live, false); }, QSize(700, 560),
         [](QWidget *root) {
             // Acknowledging from the history: the row changes and a brief message shows.
             auto screen = static_cast<HomeScreen *>(root);
             // This is a1, "Dinner is ready": seed adds it last and new alerts go to the top.
             const AlertRecord first = store().recentAlerts().first();
             QCoro::waitFor(screen->_acknowledge(first));
         }},
        {u"home-message-narrow"_s, [live] { return home(live, false); }, QSize(560, 720),
         [](QWidget *root) {
             // The longest message with both its buttons, in the narrowest window: it wraps.
             root->resize(root->minimumSizeHint().width(), root->height());
             // Lets the layout settle at the minimum width, which replaces the scene's 560, before
             // the message is shown; the height stays 720.
             pump();
             // Takes the text from the client's own handling of status 404, without sending a
             // request, so the picture follows the app's wording.
             const SendResult revoked = SenderClient::_resultFor(404, {});
             root->findChild<MessageBar *>()->show(revoked.message(), 0, true,
                                                   MessageBar::Action{u"Remove"_s, [] {}});
         }},
        {u"home-states"_s, statusStates, QSize(520, 900), refreshStates},
        {u"home-unpair"_s, [] { return new UnpairDialog; }, QSize(460, 160)},
    };
}

} // namespace tallowin::shots
