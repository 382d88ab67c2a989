/*
 * Shows whether an alarm can reach the user, with one row for each obstacle. refresh() passes the
 * settings and link status to the ReadinessMonitor; that call and the monitor's changed signal
 * both end in _render(), which reads the rows again and updates the badge, texts and row widgets
 * in place. Row widgets are matched to obstacles by index, added when there are too few and hidden
 * when there are too many. Showing the card starts the monitor and hiding it stops it.
 */
#include "ui/home/home_readiness_card.h"

#include "ui/home/readiness_monitor.h"
#include "ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

namespace {

// A round badge: a check mark when ready, an exclamation mark otherwise.
class ReadinessMark final : public QWidget {
public:
    ReadinessMark() { setFixedSize(22, 22); }
    // Plain fields: whoever changes ready or color must call update() for the badge to repaint.
    bool ready = true;
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The outline is centred on the ellipse's edge, so 0.75 px of its 1.5 px falls outside.
        // The 1 px inset keeps that within the widget and leaves a box 20 px wide.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        QColor fill = color;
        fill.setAlphaF(0.16);
        p.setPen(QPen(color, 1.5));
        p.setBrush(fill);
        p.drawEllipse(box);
        // Both marks are placed as fractions of the box, so they scale with it: at 20 px the tick
        // starts 5.6 px right of and 10.4 px below the box's corner.
        const qreal s = box.width();
        const QPointF o = box.topLeft();
        QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (ready) {
            QPainterPath tick;
            tick.moveTo(o + QPointF(0.28 * s, 0.52 * s));
            tick.lineTo(o + QPointF(0.44 * s, 0.67 * s));
            tick.lineTo(o + QPointF(0.73 * s, 0.36 * s));
            p.drawPath(tick);
        } else {
            p.drawLine(o + QPointF(0.5 * s, 0.27 * s), o + QPointF(0.5 * s, 0.56 * s));
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            // The dot is filled without a pen. Its centre is 14.4 px down and its top 13.1 px,
            // clear of the stroke above, whose round cap ends at 12.2 px.
            p.drawEllipse(o + QPointF(0.5 * s, 0.72 * s), 1.3, 1.3);
        }
    }
};

// A small disc in one colour. As with the badge, setting color does not repaint it; call update()
// afterwards.
class RowDot final : public QWidget {
public:
    RowDot() { setFixedSize(8, 8); }
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// One obstacle: a dot in its level's colour, what is wrong, what to do.
class ReadinessRowWidget final : public QWidget {
public:
    ReadinessRowWidget()
    {
        auto row = new QHBoxLayout(this);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(10);
        dot = new RowDot;
        // Level with the title's first line.
        auto dotColumn = new QVBoxLayout;
        dotColumn->setContentsMargins(0, 6, 0, 0);
        dotColumn->addWidget(dot);
        // Takes up the spare height, so the dot stays beside the first line when the texts wrap
        // onto more lines.
        dotColumn->addStretch();
        row->addLayout(dotColumn);
        auto texts = new QVBoxLayout;
        texts->setSpacing(1);
        title = new QLabel;
        title->setWordWrap(true);
        // By default a QLabel guesses whether its text is rich text; plain text shows any markup
        // characters literally.
        title->setTextFormat(Qt::PlainText);
        QFont f = title->font();
        f.setWeight(QFont::DemiBold);
        title->setFont(f);
        texts->addWidget(title);
        action = new QLabel;
        action->setWordWrap(true);
        action->setTextFormat(Qt::PlainText);
        action->setProperty("role", u"muted"_s);
        texts->addWidget(action);
        row->addLayout(texts, 1);
    }

    // Fills the widget for whichever obstacle now has its position, so one widget may stand for
    // different keys over time. The key, object name and accessible name must therefore change
    // along with the texts.
    void set(const ReadinessRow &row, const AppColors &c)
    {
        key = row.key();
        setObjectName(u"readiness-"_s + row.key());
        title->setText(row.title());
        action->setText(row.action());
        setAccessibleName(row.accessibleName());
        const QColor color = row.level() == ReadinessLevel::blocking ? c.danger : c.warn;
        // The labels repaint themselves when their text changes; the dot is painted by hand and
        // needs update(), which is skipped when the colour stays the same.
        if (dot->color != color) {
            dot->color = color;
            dot->update();
        }
    }

    QString key;
    RowDot *dot;
    QLabel *title;
    QLabel *action;
};

} // namespace

HomeReadinessCard::HomeReadinessCard(QWidget *parent)
    : HomeCard(parent), _monitor(new ReadinessMonitor(this))
{
    setAccessibleName(u"Readiness"_s);
    auto top = new QHBoxLayout;
    top->setSpacing(10);
    _mark = new ReadinessMark;
    top->addWidget(_mark, 0, Qt::AlignVCenter);
    _title = new QLabel;
    QFont big = _title->font();
    big.setPointSizeF(big.pointSizeF() * 1.2);
    big.setWeight(QFont::DemiBold);
    _title->setFont(big);
    top->addWidget(_title, 1, Qt::AlignVCenter);
    _body->addLayout(top);
    _explanation = _text({}, "muted");
    _body->addWidget(_explanation);
    _rowsBox = new QWidget;
    auto rows = new QVBoxLayout(_rowsBox);
    rows->setContentsMargins(0, 2, 0, 0);
    rows->setSpacing(8);
    _body->addWidget(_rowsBox);
    connect(_monitor, &ReadinessMonitor::changed, this, &HomeReadinessCard::_render);
    // Gives the card its title and badge before the first refresh(). It must come last, since
    // _render() uses all the widgets made above.
    _render();
}

HomeReadinessCard::~HomeReadinessCard() = default;

void HomeReadinessCard::refresh(const HomeView &view)
{
    // The view goes in first, so the rows rendered next are computed from it.
    _monitor->setView(view.settings, view.status);
    _render();
}

QString HomeReadinessCard::title() const
{
    return _title->text();
}

QWidget *HomeReadinessCard::rowWidget(const QString &key) const
{
    for (QWidget *w : _rowWidgets) {
        // The cast holds because _render() puts nothing but ReadinessRowWidget into the list.
        auto row = static_cast<ReadinessRowWidget *>(w);
        // Spare rows keep their last key, so hidden ones must be skipped. isHidden() tells only of
        // a row hidden itself, so a row in use is found even while the window is not on screen.
        if (!row->isHidden() && row->key == key)
            return row;
    }
    return nullptr;
}

void HomeReadinessCard::_render()
{
    const AppColors &c = AppTheme::c(this);
    // Kept as a copy, so that rows() returns what was last rendered even if the monitor has moved
    // on since.
    _shown = _monitor->rows();
    const bool ready = _shown.isEmpty();
    bool blocking = false;
    for (const ReadinessRow &row : std::as_const(_shown))
        blocking = blocking || row.level() == ReadinessLevel::blocking;

    auto mark = static_cast<ReadinessMark *>(_mark);
    // One blocking row is enough to turn the badge to the danger colour; with lesser obstacles
    // only it takes the warning colour.
    const QColor markColor = ready ? c.ok : blocking ? c.danger : c.warn;
    if (mark->ready != ready || mark->color != markColor) {
        mark->ready = ready;
        mark->color = markColor;
        mark->update();
    }
    if (ready) {
        _title->setText(u"Ready to ring"_s);
        _explanation->setText(u"Sound, notifications and the link are all set for the next "
                              u"alarm."_s);
    } else {
        _title->setText(_shown.size() == 1 ? u"One thing may keep an alarm from you"_s
                                           : QString::number(_shown.size()) +
                                                 u" things may keep an alarm from you"_s);
        _explanation->setText(u"Most serious first."_s);
    }
    setAccessibleDescription(_title->text());

    auto layout = static_cast<QVBoxLayout *>(_rowsBox->layout());
    // The list only grows. Adding a widget to the layout also makes _rowsBox its parent, which
    // then owns it.
    while (_rowWidgets.size() < _shown.size()) {
        auto row = new ReadinessRowWidget;
        layout->addWidget(row);
        _rowWidgets << row;
    }
    for (int i = 0; i < _rowWidgets.size(); ++i) {
        auto row = static_cast<ReadinessRowWidget *>(_rowWidgets[i]);
        if (i < _shown.size())
            row->set(_shown[i], c);
        // Going from three obstacles to one refills widget 0 and hides widgets 1 and 2, which wait
        // to be used again.
        row->setVisible(i < _shown.size());
    }
    // Hiding the whole box when ready also removes its margins and the layout spacing around it.
    _rowsBox->setVisible(!ready);
}

void HomeReadinessCard::showEvent(QShowEvent *event)
{
    HomeCard::showEvent(event);
    _monitor->start();
}

void HomeReadinessCard::hideEvent(QHideEvent *event)
{
    HomeCard::hideEvent(event);
    // A hidden window costs nothing: no connection, no bus matches, no timer.
    _monitor->stop();
}

void HomeReadinessCard::changeEvent(QEvent *event)
{
    // The badge and dots hold copies of the theme's colours, which a palette change does not
    // touch; rendering again fetches the new ones.
    if (event->type() == QEvent::PaletteChange)
        _render();
    HomeCard::changeEvent(event);
}

} // namespace tallowin
