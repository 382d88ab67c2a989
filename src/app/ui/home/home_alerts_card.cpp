/*
 * Lists the first alerts of the store's history as rows with a title, body, detail line and status
 * pills, and passes requests to acknowledge or clear on as signals. refresh drives it all: it
 * reads the history, adds rows up to the number shown, hides the surplus and gives the others
 * their records through setRecord. A row keeps its record so that a click can send it along, and
 * the card relays that signal as its own. Several getters go by visibility, so a hidden widget's
 * leftover text is not reported.
 */
#include "ui/home/home_alerts_card.h"

#include "core/shown_text.h"
#include "ui/theme.h"
#include "ui/widgets/clamped_label.h"
#include "ui/widgets/pill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

namespace {

QLabel *plain(const char *role = nullptr)
{
    auto label = new QLabel;
    // Set explicitly because a label otherwise guesses the format, and alert text that looks like
    // markup would be rendered as such.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (role)
        label->setProperty("role", QString::fromLatin1(role));
    return label;
}

} // namespace

HomeAlertRow::HomeAlertRow(QWidget *parent) : QWidget(parent)
{
    auto row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);

    auto texts = new QVBoxLayout;
    texts->setSpacing(3);
    _title = plain();
    QFont bold = _title->font();
    bold.setWeight(QFont::DemiBold);
    _title->setFont(bold);
    texts->addWidget(_title);
    _body = new ClampedLabel(2);
    texts->addWidget(_body);
    _detail = plain("muted");
    QFont small = _detail->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    _detail->setFont(small);
    texts->addWidget(_detail);
    _acknowledge = new QPushButton(u"Acknowledge"_s);
    _acknowledge->setProperty("role", u"outlined"_s);
    _acknowledge->setProperty("tone", u"warn"_s);
    _acknowledge->setProperty("compact", true);
    _acknowledge->setCursor(Qt::PointingHandCursor);
    connect(_acknowledge, &QPushButton::clicked, this, [this] {
        // Until the first setRecord there is no record, and a click does nothing.
        if (_record)
            Q_EMIT acknowledge(*_record);
    });
    auto ackRow = new QHBoxLayout;
    ackRow->setContentsMargins(0, 4, 0, 0);
    ackRow->addWidget(_acknowledge);
    ackRow->addStretch();
    texts->addLayout(ackRow);
    row->addLayout(texts, 1);

    auto pills = new QHBoxLayout;
    pills->setSpacing(6);
    _statePill = new Pill;
    _outcomePill = new Pill;
    pills->addWidget(_statePill);
    pills->addWidget(_outcomePill);
    row->addLayout(pills);
    // Keeps the pills at the top right when a long text makes the row taller.
    row->setAlignment(pills, Qt::AlignTop | Qt::AlignRight);
}

void HomeAlertRow::setRecord(const AlertRecord &record, const AppColors &c)
{
    _record = record;
    // An alert without a title goes by its chime, so the row still has a heading and an accessible
    // name.
    _title->setText(shownText(record.title().isEmpty() ? record.chime() : record.title()));
    _body->setText(shownText(record.body()));
    _body->setColor(c.muted);
    _body->setVisible(!record.body().isEmpty());

    // Built up part by part: the time and the chime come first, then "replayed" and the time of
    // the answer where they apply.
    QString detail = HomeCard::_when(record.atMs()) + u" \u00b7 "_s + record.chime();
    if (record.replay())
        detail += u" \u00b7 replayed"_s;
    if (record.acknowledgedAtMs())
        detail += u" \u00b7 answered "_s + HomeCard::_when(*record.acknowledgedAtMs());
    _detail->setText(detail);

    // The button goes by the record's acknowledgement fields, not by its state, which only chooses
    // the pill below.
    const bool waiting = record.requiresAck() && !record.acknowledgedAtMs();
    _acknowledge->setVisible(waiting);
    // Names the alert, so that a screen reader can tell the buttons of several rows apart. The
    // title must be set by now.
    _acknowledge->setAccessibleName(u"Acknowledge "_s + _title->text());

    // The default for any outcome other than the two tested below.
    QString outcome = u"rang"_s;
    QColor outcomeColor = c.ok;
    if (record.outcome() == u"silent") {
        outcome = u"late"_s;
        outcomeColor = c.warn;
    } else if (record.outcome() == u"suppressed") {
        outcome = u"muted"_s;
        outcomeColor = c.danger;
    }
    QString state;
    QColor stateColor;
    switch (record.state()) {
    case AlertState::waiting:
        state = u"waiting"_s;
        stateColor = c.warn;
        break;
    case AlertState::acknowledged:
        state = u"acknowledged"_s;
        stateColor = c.ok;
        break;
    case AlertState::dismissed:
        state = u"dismissed"_s;
        stateColor = c.muted;
        break;
    // Leaves the state text empty, which hides the state pill and makes the outcome pill show.
    case AlertState::none:
        break;
    }
    _statePill->setVisible(!state.isEmpty());
    if (!state.isEmpty())
        _statePill->set(state, stateColor);
    // A plain "rang" is left out when a state says more. Acknowledged and rang shows one pill,
    // acknowledged and silent shows "acknowledged" and "late", and no state with rang shows
    // "rang".
    _outcomePill->setVisible(state.isEmpty() || outcome != u"rang");
    _outcomePill->set(outcome, outcomeColor);

    setAccessibleName(_title->text());
    // pills() reads which pills are visible, so this has to come after both have been set.
    setAccessibleDescription(pills().join(u", "_s) + u". "_s + detail);
}

QString HomeAlertRow::title() const
{
    return _title->text();
}

QString HomeAlertRow::body() const
{
    return _body->isVisibleTo(this) ? _body->text() : QString();
}

QString HomeAlertRow::detail() const
{
    return _detail->text();
}

QStringList HomeAlertRow::pills() const
{
    QStringList out;
    for (const Pill *pill : {_statePill, _outcomePill}) {
        // Asks whether the pill would show if the row did, so the answer is right even while the
        // row or its window is hidden.
        if (pill->isVisibleTo(this))
            out << pill->text();
    }
    return out;
}

HomeAlertsCard::HomeAlertsCard(QWidget *parent) : HomeCard(parent)
{
    // Left without an explanation here; refresh writes it, as it depends on the count.
    _explanation = _sectionTitle(u"Recent alerts"_s, {});
    _empty = _text(u"Nothing yet."_s, "muted");
    _body->addWidget(_empty);
    _rowsLayout = new QVBoxLayout;
    _rowsLayout->setSpacing(0);
    _body->addLayout(_rowsLayout);
    _older = _text({}, "muted");
    _body->addWidget(_older);
    _note = _text(u"This list lives on this device. Your account keeps its own alarm history on "
                  u"the server \u2014 clear that from the console, under Account."_s,
                  "muted");
    QFont small = _note->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    _note->setFont(small);
    _body->addWidget(_note);
    _clear = new QPushButton(u"Clear on this device"_s);
    _clear->setProperty("role", u"text"_s);
    _clear->setCursor(Qt::PointingHandCursor);
    connect(_clear, &QPushButton::clicked, this, &HomeAlertsCard::clear);
    auto clearRow = new QHBoxLayout;
    clearRow->addStretch();
    clearRow->addWidget(_clear);
    _body->addLayout(clearRow);
}

void HomeAlertsCard::refresh(const HomeView &view)
{
    const QList<AlertRecord> alerts = view.store.recentAlerts();
    const int count = int(alerts.size());
    _explanation->setText(count == 0 ? u"Alerts this device handled will appear here."_s
                                     : u"The last "_s + QString::number(count) +
                                           u" this device handled, newest first."_s);
    _empty->setVisible(count == 0);
    const int shown = std::min(count, kRowsShown);
    // Rows are made once and reused; a row beyond what the history needs is hidden.
    while (_rows.size() < shown) {
        // Each row but the first brings a divider before it, so the layout alternates: rows at
        // even positions, dividers at odd ones. refresh relies on this, so nothing else may be
        // added to _rowsLayout.
        if (!_rows.isEmpty()) {
            auto divider = new QFrame;
            divider->setProperty("role", u"divider"_s);
            _rowsLayout->addWidget(divider);
        }
        auto row = new HomeAlertRow;
        connect(row, &HomeAlertRow::acknowledge, this, &HomeAlertsCard::acknowledge);
        _rowsLayout->addWidget(row);
        _rows << row;
    }
    // The divider at position 1 belongs to row 1, the one at 3 to row 2. With two rows shown, (1 +
    // 1) / 2 = 1 keeps the first and (3 + 1) / 2 = 2 hides the second.
    for (int i = 0; i < _rowsLayout->count(); ++i) {
        // Dividers sit between rows: the one before row k is visible when row k is.
        if (auto w = _rowsLayout->itemAt(i)->widget(); w && !qobject_cast<HomeAlertRow *>(w))
            w->setVisible((i + 1) / 2 < shown);
    }
    for (int i = 0; i < _rows.size(); ++i) {
        _rows[i]->setVisible(i < shown);
        // A hidden row keeps its old record, which is replaced here before the row is seen again.
        if (i < shown)
            _rows[i]->setRecord(alerts[i], view.colors);
    }
    // Counts what the rows leave out, and the text is emptied when nothing is left out.
    _older->setVisible(count > kRowsShown);
    _older->setText(count > kRowsShown
                        ? QString::number(count - kRowsShown) + u" older, kept on this device"_s
                        : QString());
    _note->setVisible(count > 0);
    _clear->setVisible(count > 0);
}

QString HomeAlertsCard::explanation() const
{
    return _explanation->text();
}

QList<HomeAlertRow *> HomeAlertsCard::rows() const
{
    QList<HomeAlertRow *> out;
    for (auto row : _rows) {
        // Rows are kept after the history shrinks, so only those in use are returned.
        if (row->isVisibleTo(this))
            out << row;
    }
    return out;
}

QString HomeAlertsCard::emptyLine() const
{
    return _empty->isVisibleTo(this) ? _empty->text() : QString();
}

QString HomeAlertsCard::olderLine() const
{
    return _older->isVisibleTo(this) ? _older->text() : QString();
}

} // namespace tallowin
