// The readiness card: ready to ring, and with three things in the way. The watchers are stand-ins
// with fixed facts, so the pictures never depend on the machine that renders them.
#include "scenes.h"

#include "platform/readiness_sources.h"
#include "platform/start_at_login.h"
#include "ui/home/home_card.h"
#include "ui/home/home_readiness_card.h"
#include "ui/theme.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tallowin::shots {

namespace {

class StillSound final : public SoundOutputWatcher {
public:
    void start() override { Q_EMIT changed(); }
    void stop() override {}
    SoundOutputFacts facts() const override { return value; }
    SoundOutputFacts value{SoundOutputFacts::State::ok, 80};
};

class StillNotifications final : public NotificationWatcher {
public:
    void start() override { Q_EMIT changed(); }
    void stop() override {}
    NotificationFacts facts() const override { return value; }
    NotificationFacts value{false, false, u"dunst"_s};
};

class StillTray final : public TrayWatcher {
public:
    void start() override { Q_EMIT changed(); }
    void stop() override {}
    // The tray is available in both pictures, so it is not among the three warnings.
    bool available() const override { return true; }
};

class StillStartAtLogin final : public StartAtLogin {
public:
    // Nothing is awaited, so the answer is ready without a turn of the event loop.
    QCoro::Task<bool> isEnabled() override { co_return enabled; }
    QCoro::Task<void> setEnabled(bool on) override
    {
        enabled = on;
        co_return;
    }
    bool isHandMade() const override { return false; }
    bool enabled = true;
};

struct Still {
    std::shared_ptr<StillSound> sound = std::make_shared<StillSound>();
    std::shared_ptr<StillNotifications> notifications = std::make_shared<StillNotifications>();
    std::shared_ptr<StillTray> tray = std::make_shared<StillTray>();
    StillStartAtLogin startAtLogin;

    // Resets every fact that threeWarnings changes, so the scenes can be made in either order.
    // Neither function emits changed, so they have to run before the card is built.
    void ready()
    {
        sound->value = {SoundOutputFacts::State::ok, 80};
        notifications->value.doNotDisturb = false;
        startAtLogin.enabled = true;
    }
    void threeWarnings()
    {
        // The volume stays at 80: the muted state alone differs from the ready picture.
        sound->value = {SoundOutputFacts::State::muted, 80};
        notifications->value.doNotDisturb = true;
        startAtLogin.enabled = false;
    }
};

Still &still()
{
    // Created on first use and kept until the program exits, which keeps the plain pointer given
    // to StartAtLogin valid while scenes run.
    static Still instance;
    return instance;
}

QWidget *card(bool ready)
{
    if (ready)
        still().ready();
    else
        still().threeWarnings();
    auto page = new QWidget;
    page->setProperty("role", u"page"_s);
    page->setAttribute(Qt::WA_StyledBackground);
    auto column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(new HomeReadinessCard);
    // The stretch takes the spare height, so the card sits at the top.
    column->addStretch();
    return page;
}

void refreshCard(QWidget *page)
{
    const Store s = store();
    const DeviceSettings settings = s.settings();
    // A fixed live status, so the picture needs no real connection.
    const LinkStatus live(u"live"_s, std::nullopt, 1289, std::nullopt);
    const HomeView view{s, settings, live, ThemeMode::system, AppTheme::c(page)};
    page->findChild<HomeReadinessCard *>()->refresh(view);
    pump();
}

} // namespace

void installStillReadiness()
{
    still().ready();
    ReadinessSources::setInstance({still().sound, still().notifications, still().tray});
    StartAtLogin::setInstance(&still().startAtLogin);
}

QList<Scene> readinessScenes()
{
    return {
        {u"readiness-warnings"_s, [] { return card(false); }, QSize(520, 264), refreshCard},
        {u"readiness-ready"_s, [] { return card(true); }, QSize(520, 130), refreshCard},
    };
}

} // namespace tallowin::shots
