// What the alarm card costs: the process's CPU time over 10 s of a card flashing at 10 Hz with its
// ringing mark, on a real X display, then over 5 s after the card was cleared (when nothing may
// run at all). Run inside the test desktop:
//   bash tests/e2e/desktop-session.sh build/bench/bench_alarm_card
// CHIME='<chime spec JSON>' replaces the chime (a flash of one colour twice costs only the frames'
// timer, a "solid" card nothing).
#include "bench_common.h"

#include "core/clock.h"
#include "models/active_alarm.h"
#include "models/chime_spec.h"
#include "models/ring_event.h"
#include "ui/alarm/alarm_overlay.h"
#include "ui/alarm/ringing_mark.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

using namespace tallowin;
using namespace tallowin::bench;
using namespace Qt::StringLiterals;

namespace {

qint64 cpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1'000;
}

qint64 monotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1'000;
}

// Counts events of one type delivered to the watched objects (or to every object of the app).
class EventCounter : public QObject {
public:
    explicit EventCounter(QEvent::Type type) : _type(type) {}
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == _type)
            ++count;
        return false;
    }

private:
    QEvent::Type _type;
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Window {
    qint64 cpuUs;
    qint64 wallUs;
    double share() const { return 100.0 * double(cpuUs) / double(wallUs); }
};

Window measure(int ms)
{
    const qint64 cpu0 = cpuUs();
    const qint64 wall0 = monotonicUs();
    runFor(ms);
    return {cpuUs() - cpu0, monotonicUs() - wall0};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!desktopPresent())
        return 2;
    AppTheme::instance().apply(Brightness::dark);

    // A window like the one the card comes forward in: a page of text under the card.
    QWidget window;
    window.setProperty("role", u"page"_s);
    auto column = new QVBoxLayout(&window);
    for (int i = 0; i < 12; ++i)
        column->addWidget(new QLabel(u"Recent alert %1: rang, acknowledged"_s.arg(i + 1)));
    auto overlay = new AlarmOverlay(&window);
    QSizeF card;
    overlay->setOnCardSize([&card](QSizeF size) { card = size; });
    window.resize(560, 640);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        out() << "the window was never shown" << Qt::endl;
        return 1;
    }

    const QByteArray ring = R"({"t":"ring","id":"bench","chime":"siren","title":"Smoke detected",
        "body":"Kitchen sensor","source_name":"Home","vars":{"room":"kitchen","level":"3"}})";
    const QByteArray chime = R"({"visual":{"mode":"flash","colors":["#E53935","#0D1117"],"hz":10},
        "notify":{"requireAck":true}})";
    const QByteArray chosen = qEnvironmentVariableIsSet("CHIME") ? qgetenv("CHIME") : chime;
    const ActiveAlarm alarm(*RingEvent::tryParse(QJsonDocument::fromJson(ring).object(), ring,
                                                 Clock::instance().nowUs()),
                            ChimeSpec::fromJson(QJsonDocument::fromJson(chosen).object()), 0);
    overlay->setAlarm(alarm);
    runFor(300);
    // Fitted to the card, as the shell does for a window it raised.
    window.resize((card + QSizeF(48, 48)).toSize());
    runFor(1000);

    // What one frame of each kind costs on its own, painted and flushed at once.
    auto repaintUs = [](QWidget *widget) {
        const qint64 start = cpuUs();
        for (int i = 0; i < 200; ++i)
            widget->repaint();
        return (cpuUs() - start) / 200;
    };
    out() << "one repaint: whole card " << repaintUs(overlay->card()) << " us, mark with its arcs "
          << repaintUs(overlay->findChild<RingingMark *>()) << " us" << Qt::endl;

    EventCounter cardPaints(QEvent::Paint);
    overlay->card()->installEventFilter(&cardPaints);
    EventCounter markPaints(QEvent::Paint);
    overlay->findChild<RingingMark *>()->installEventFilter(&markPaints);
    const Window flashing = measure(10'000);
    overlay->card()->removeEventFilter(&cardPaints);
    overlay->findChild<RingingMark *>()->removeEventFilter(&markPaints);

    out() << "card " << card.width() << "x" << card.height() << ", flashing at 10 Hz for "
          << flashing.wallUs / 1000 << " ms: CPU " << flashing.cpuUs / 1000
          << " ms = " << QString::number(flashing.share(), 'f', 2) << "% of one core; card painted "
          << cardPaints.count << " times (" << QString::number(cardPaints.count / 10.0, 'f', 1)
          << "/s), mark " << markPaints.count << " times ("
          << QString::number(markPaints.count / 10.0, 'f', 1) << "/s)" << Qt::endl;

    overlay->clearAlarm();
    runFor(500);
    EventCounter timers(QEvent::Timer);
    app.installEventFilter(&timers);
    const Window idle = measure(5'000);
    app.removeEventFilter(&timers);
    out() << "card cleared, " << idle.wallUs / 1000 << " ms: CPU " << idle.cpuUs / 1000
          << " ms = " << QString::number(idle.share(), 'f', 2) << "% of one core; " << timers.count
          << " timer events (the measuring timer's own included), animations "
          << (overlay->isAnimating() || overlay->findChild<RingingMark *>()->isAnimating()
                  ? "running"
                  : "stopped")
          << Qt::endl;

    const bool ok = flashing.share() < 5.0 && cardPaints.count >= 150 && markPaints.count > 100;
    out() << (ok ? "OK" : "OVER BUDGET OR NOT ANIMATING") << Qt::endl;
    return ok ? 0 : 1;
}
