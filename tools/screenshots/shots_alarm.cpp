// The alarm card over a window fitted to it, as it comes forward when a ring arrives.
#include "scenes.h"

#include "core/clock.h"
#include "models/active_alarm.h"
#include "models/chime_spec.h"
#include "models/ring_event.h"
#include "ui/alarm/alarm_overlay.h"
#include "ui/alarm/ringing_mark.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace tallowin::shots {

namespace {

// Builds the pictures of the alarm card from JSON text for a ring and its chime. A scene stores
// two functions: make parses the text into an alarm and lays an overlay with it on a new page, and
// prepare then freezes the motion, sets the animation by hand and fits the page to the card.
// Prepare relies on make having run, because it looks up the overlay by object name.
ActiveAlarm alarmOf(const QByteArray &ring, const QByteArray &chime = "{}")
{
    // Text that isn't a JSON object becomes an empty QJsonObject here instead of an error, so a
    // slip in a literal shows up later than this line. The default chime "{}" is a valid empty
    // object.
    const QJsonObject frame = QJsonDocument::fromJson(ring).object();
    return ActiveAlarm(*RingEvent::tryParse(frame, ring, Clock::instance().nowUs()),
                       ChimeSpec::fromJson(QJsonDocument::fromJson(chime).object()),
                       QDateTime::currentMSecsSinceEpoch());
}

// A page with the card laid over it; `prepare` fits the window to the card as the shell does and
// holds the animation at the given value.
Scene card(const QString &name, const QByteArray &ring, const QByteArray &chime = "{}",
           qreal value = 0, qreal waves = 0.3)
{
    // The texts are captured by value because the scene runs this after card() has returned, when
    // references to its parameters would dangle. Parsing here also means the alarm's times are
    // taken when the page is made, not when the list is built.
    auto make = [ring, chime] {
        auto page = new QWidget;
        page->setProperty("role", u"page"_s);
        // The page is the overlay's parent and deletes it, so the caller has just the page to look
        // after.
        auto overlay = new AlarmOverlay(page);
        overlay->setObjectName(u"overlay"_s);
        overlay->setAlarm(alarmOf(ring, chime));
        return page;
    };
    auto prepare = [value, waves](QWidget *page) {
        auto overlay = page->findChild<AlarmOverlay *>(u"overlay"_s);
        // The card's colour and the mark's arcs move on timer frames (their curves are never
        // started): stopped, the picture shows the values set here, at every scale, however
        // long the rendering takes.
        for (auto animation : overlay->findChildren<QVariantAnimation *>())
            animation->pause();
        // Both kinds of motion are halted before the values below are set; a later tick could
        // otherwise overwrite them.
        for (auto frames : overlay->findChildren<QTimer *>())
            frames->stop();
        overlay->setAnimationValue(value);
        overlay->findChild<RingingMark *>()->setProgress(waves);
        // Measured after the alarm and the values are set. A card of 400 by 300 gives a page of
        // 448 by 348.
        const QSize card = overlay->card()->size();
        page->resize(card + QSize(48, 48));
    };
    // This size is just a start, since prepare resizes the page to the card.
    return {name, make, QSize(560, 760), prepare};
}

} // namespace

// The two flash scenes share one ring and chime and differ in the held value, 0.25 against 0.75.
// Scenes that pass no value are held at 0, and the mark stays at 0.3 throughout.
QList<Scene> alarmScenes()
{
    return {
        card(u"alarm-default"_s,
             R"({"t":"ring","id":"a1","chime":"doorbell","title":"Front door",
                 "body":"Someone rang the bell","source_name":"Porch camera"})"),
        card(u"alarm-flash-red-first"_s,
             R"({"t":"ring","id":"a2","chime":"siren","title":"Smoke detected",
                 "body":"Kitchen sensor"})",
             R"({"visual":{"mode":"flash","colors":["#E53935"],"hz":4}})", 0.25),
        card(u"alarm-flash-red-second"_s,
             R"({"t":"ring","id":"a2","chime":"siren","title":"Smoke detected",
                 "body":"Kitchen sensor"})",
             R"({"visual":{"mode":"flash","colors":["#E53935"],"hz":4}})", 0.75),
        card(u"alarm-pulse"_s,
             R"({"t":"ring","id":"a3","chime":"server-down","title":"API latency above 2 s",
                 "body":"p95 over the last 5 minutes","source_name":"Monitoring"})",
             R"({"visual":{"mode":"pulse","colors":["#0F766E","#F59E0B"],"hz":1}})", 0.5),
        card(
            u"alarm-long-headline"_s,
            R"({"t":"ring","id":"a4","chime":"night-watch","title":"The back garden gate has been open for more than fifteen minutes",
                 "body":"Nobody is home according to the presence sensors, and the outdoor lights were switched on at 02:14 by the motion detector near the shed.",
                 "source_name":"Home assistant on the hallway server with a very long name"})"),
        card(u"alarm-eight-vars"_s,
             R"({"t":"ring","id":"a5","chime":"deploy","title":"Deploy failed",
                 "body":"{{vars.service}} on {{vars.region}}","source_name":"CI",
                 "vars":{"service":"billing-api","region":"eu-west-1","build":"4711",
                         "branch":"main","commit":"9f3c2ab","stage":"canary",
                         "owner":"payments-team","retry":"2"}})",
             R"({"notify":{"body":"{{vars.service}} on {{vars.region}}","requireAck":true}})"),
        card(u"alarm-missed-offline"_s,
             R"({"t":"ring","id":"a6","chime":"water-leak","title":"Water leak",
                 "body":"Basement sensor","replay":true})",
             R"({"visual":{"mode":"solid","colors":["#FFFFFF"]}})"),
    };
}

} // namespace tallowin::shots
