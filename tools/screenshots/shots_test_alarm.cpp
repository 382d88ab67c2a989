// The test alarm: its card on the home screen, the alarm card it brings up, and the About view.
#include "scenes.h"

#include "alarm/test_alarm.h"
#include "core/clock.h"
#include "models/active_alarm.h"
#include "ui/alarm/alarm_overlay.h"
#include "ui/alarm/ringing_mark.h"
#include "ui/home/about_dialog.h"
#include "ui/home/home_card.h"
#include "ui/home/home_test_alarm_card.h"
#include "ui/theme.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tallowin::shots {

namespace {

const LinkStatus kLive(u"live"_s, std::nullopt, 1289, std::nullopt);

void seedChimes()
{
    Store s = store();
    QCoro::waitFor(s.setBaseUrl(u"https://hub.tallowin.app"_s));
    QCoro::waitFor(s.savePairing(u"dev_7Qm2xK4pLs"_s, u"Studio iMac"_s, u"token"_s));
    QCoro::waitFor(s.saveChimes(QJsonArray{
        QJsonObject{
            {u"slug"_s, u"doorbell"_s},
            {u"name"_s, u"Doorbell"_s},
            {u"version"_s, 4},
            {u"spec"_s, QJsonObject{{u"notify"_s, QJsonObject{{u"title"_s, u"Doorbell"_s},
                                                              {u"body"_s, u"{{body}}"_s}}}}}},
        QJsonObject{{u"slug"_s, u"server-down"_s},
                    {u"name"_s, u"Server down"_s},
                    {u"version"_s, 2},
                    {u"spec"_s, QJsonObject{{u"priority"_s, u"critical"_s}}}},
    }));
}

QWidget *page()
{
    auto page = new QWidget;
    page->setProperty("role", u"page"_s);
    page->setAttribute(Qt::WA_StyledBackground);
    return page;
}

// The home screen's card, the status given; filled in once the look is applied.
Scene homeCard(const QString &name, const LinkStatus &status)
{
    auto make = [] {
        seedChimes();
        auto root = page();
        auto column = new QVBoxLayout(root);
        column->setContentsMargins(16, 16, 16, 16);
        column->addWidget(new HomeTestAlarmCard);
        column->addStretch();
        return root;
    };
    auto prepare = [status](QWidget *root) {
        const Store s = store();
        const DeviceSettings settings = s.settings();
        const HomeView view{s, settings, status, ThemeMode::system, AppTheme::c(root)};
        root->findChild<HomeTestAlarmCard *>()->refresh(view);
        // No control shows a focus ring until the user tabs to it, as on the home screen.
        root->setFocusPolicy(Qt::ClickFocus);
        root->setFocus(Qt::OtherFocusReason);
    };
    return {name, make, QSize(460, 250), prepare};
}

// The alarm card a test rings, with the chime of that slug.
Scene alarmCard(const QString &name, const QString &slug, qint64 version)
{
    auto make = [slug, version] {
        seedChimes();
        auto root = page();
        auto overlay = new AlarmOverlay(root);
        overlay->setObjectName(u"overlay"_s);
        const std::optional<CachedChime> cached = store().chime(slug);
        const RingEvent event = TestAlarm::event(slug, version, Clock::instance().nowMs());
        overlay->setAlarm(ActiveAlarm(event, cached ? cached->spec() : ChimeSpec::defaultChime(),
                                      Clock::instance().nowMs()));
        return root;
    };
    auto prepare = [](QWidget *root) {
        auto overlay = root->findChild<AlarmOverlay *>(u"overlay"_s);
        // The card's frames come from a timer of its own: stopped, the colour holds however long
        // the grab takes (at scale 2 it can outlast a flash's half period).
        pumpUntil([overlay] { return overlay->isAnimating(); }, 1000);
        for (auto timer : overlay->findChildren<QTimer *>())
            timer->stop();
        overlay->setAnimationValue(0);
        overlay->findChild<RingingMark *>()->setProgress(0.3);
        root->resize(overlay->card()->size() + QSize(48, 48));
    };
    return {name, make, QSize(560, 760), prepare};
}

Scene about(const QString &name, bool copied)
{
    auto make = [] {
        seedChimes();
        return new AboutDialog(store(), kLive, {});
    };
    auto prepare = [copied](QWidget *root) {
        auto dialog = static_cast<AboutDialog *>(root);
        if (copied) {
            dialog->copyButton()->click();
            pumpUntil([dialog] { return !dialog->note().isEmpty(); });
        }
        root->resize(root->width(), root->sizeHint().height());
    };
    return {name, make, QSize(480, 360), prepare};
}

} // namespace

QList<Scene> testAlarmScenes()
{
    return {
        homeCard(u"test-alarm-home"_s, kLive),
        homeCard(u"test-alarm-home-stopped"_s, LinkStatus::stopped()),
        alarmCard(u"test-alarm-card"_s, u"doorbell"_s, 4),
        alarmCard(u"test-alarm-card-builtin"_s, QString(), 0),
        about(u"about"_s, false),
        about(u"about-copied"_s, true),
    };
}

} // namespace tallowin::shots
