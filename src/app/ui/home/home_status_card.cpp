/*
 * Shows the state of the link on a card: a coloured dot with a headline, an explanation, the last
 * error, a mute pill and two figures. The constructor only lays out empty widgets; refresh() fills
 * them from the view, with lookFor() turning the link's state into colour and words. The getters
 * read back from the widgets, so they tell what the last refresh put on screen.
 */
#include "ui/home/home_status_card.h"

#include "core/clock.h"
#include "ui/theme.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/status_dot.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

namespace {

struct StateLook {
    QColor dot;
    QString label;
    QString explanation;
};

// States are matched by their text, and one that is not listed falls through to "Not connected".
// The server's address is used only in the waiting line, which "connecting" shares with that
// fallback.
StateLook lookFor(const LinkStatus &status, const QString &server, const AppColors &c)
{
    const QString &state = status.state();
    const QString waiting = u"Waiting for a connection to "_s + server + u'.';
    if (state == u"live")
        return {c.ok, u"Listening"_s,
                u"Alerts arrive within a second, even with this app closed."_s};
    if (state == u"stopped")
        return {
            c.danger, u"Stopped"_s,
            u"No alarms will arrive. Start again from the tray icon, or by restarting the app."_s};
    if (state == u"connecting")
        return {c.warn, u"Connecting\u2026"_s, waiting};
    if (state == u"retrying") {
        // Tests whether a delay is given, not its size: 5 reads "Retrying in 5s.", and no delay
        // reads "Retrying…".
        const QString line = status.retryIn()
                                 ? u"Retrying in "_s + QString::number(*status.retryIn()) + u"s."_s
                                 : u"Retrying\u2026"_s;
        return {c.warn, u"Reconnecting"_s, line};
    }
    return {c.muted, u"Not connected"_s, waiting};
}

} // namespace

HomeStatusCard::HomeStatusCard(QWidget *parent) : HomeCard(parent)
{
    setAccessibleName(u"Connection status"_s);
    auto top = new QHBoxLayout;
    top->setSpacing(10);
    auto dot = new StatusDot(10);
    _dot = dot;
    top->addWidget(dot, 0, Qt::AlignVCenter);
    _label = new QLabel;
    QFont big = _label->font();
    big.setPointSizeF(big.pointSizeF() * 1.35);
    big.setWeight(QFont::DemiBold);
    _label->setFont(big);
    top->addWidget(_label, 0, Qt::AlignVCenter);
    top->addStretch();
    _muted = new Pill;
    top->addWidget(_muted, 0, Qt::AlignVCenter);
    _body->addLayout(top);

    _explanation = _text({}, "muted");
    _body->addWidget(_explanation);
    _error = _text({}, "error");
    // Selectable, so that the user can copy the error text.
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _body->addWidget(_error);

    _body->addSpacing(4);
    auto figures = new QHBoxLayout;
    figures->setSpacing(16);
    _device = _stat(figures, u"Device"_s);
    _events = _stat(figures, u"Events seen"_s);
    _device->setAccessibleDescription(u"Device"_s);
    _events->setAccessibleDescription(u"Events seen"_s);
    _body->addLayout(figures);
}

void HomeStatusCard::refresh(const HomeView &view)
{
    const StateLook look = lookFor(view.status, view.store.baseUrl(), view.colors);
    _dot->setColor(look.dot);
    _label->setText(look.label);
    _explanation->setText(look.explanation);

    // Compared with the clock at each refresh, so the remaining time in the pill stands still
    // between refreshes.
    const bool muted = view.settings.isMuted(Clock::instance().nowMs());
    _muted->setVisible(muted);
    if (muted)
        _muted->set(u"muted "_s + _short(view.settings.muteRemainingMs(Clock::instance().nowMs())),
                    view.colors.warn);

    const auto &error = view.status.error();
    // A live link hides the error even if the status still carries one. The text is emptied along
    // with it, so no old message stays in the label.
    const bool showError = error && !error->isEmpty() && !view.status.isLive();
    _error->setVisible(showError);
    _error->setText(showError ? *error : QString());

    _device->setText(view.store.deviceName());
    _device->setAccessibleName(u"Device: "_s + view.store.deviceName());
    _events->setText(QString::number(view.status.cursor()));
    // The name joins caption and value, so a screen reader does not announce a bare number.
    _events->setAccessibleName(u"Events seen: "_s + _events->text());
    setAccessibleDescription(look.label + u". "_s + look.explanation);
}

QString HomeStatusCard::label() const
{
    return _label->text();
}

QString HomeStatusCard::explanation() const
{
    return _explanation->text();
}

QString HomeStatusCard::error() const
{
    // isVisibleTo() asks whether the label would show if the card did, so this also works before
    // the window is shown, when isVisible() would be false.
    return _error->isVisibleTo(this) ? _error->text() : QString();
}

QString HomeStatusCard::mutedPill() const
{
    // Visibility decides here, because refresh() hides the pill without clearing its text and the
    // last "muted" time is still in it.
    return _muted->isVisibleTo(this) ? _muted->text() : QString();
}

QColor HomeStatusCard::dotColor() const
{
    return _dot->color();
}

QString HomeStatusCard::device() const
{
    return _device->text();
}

QString HomeStatusCard::eventsSeen() const
{
    return _events->text();
}

} // namespace tallowin
