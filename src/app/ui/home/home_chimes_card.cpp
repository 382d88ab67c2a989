/*
 * Lists the cached chimes as rows of icon, name, detail line and a pill for critical ones. Each
 * refresh() takes the chimes from the store, sorts them by slug and writes them into the rows by
 * position, so a row belongs to no particular chime and may show another one next time. The text
 * getters read back what the widgets show, not the store.
 */
#include "ui/home/home_chimes_card.h"

#include "ui/theme.h"
#include "ui/widgets/glyph.h"
#include "ui/widgets/pill.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

class HomeChimeRow final : public QWidget {
public:
    HomeChimeRow()
    {
        auto row = new QHBoxLayout(this);
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(12);
        _icon = new GlyphLabel(Glyph::soundWave, 20);
        row->addWidget(_icon, 0, Qt::AlignVCenter);
        auto texts = new QVBoxLayout;
        texts->setSpacing(2);
        _name = new QLabel;
        _name->setTextFormat(Qt::PlainText);
        _name->setWordWrap(true);
        texts->addWidget(_name);
        _detail = new QLabel;
        _detail->setTextFormat(Qt::PlainText);
        _detail->setWordWrap(true);
        _detail->setProperty("role", u"muted"_s);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(_detail->font().pointSizeF() * 0.88);
        _detail->setFont(mono);
        texts->addWidget(_detail);
        row->addLayout(texts, 1);
        _critical = new Pill;
        row->addWidget(_critical, 0, Qt::AlignVCenter);
    }

    // Overwrites everything the previous chime left in the row, since rows are reused.
    void set(const CachedChime &chime, const AppColors &c)
    {
        const bool critical = chime.spec().isCritical();
        _icon->setGlyph(chime.spec().audio().isSilent() ? Glyph::bellOff : Glyph::soundWave);
        _icon->setColor(critical ? c.danger : c.muted);
        _name->setText(chime.name());
        QString source = chime.spec().audio().source();
        // The detail line leaves out the eight characters of "builtin:": slug "door", version 3
        // and source "builtin:bell" read "door · v3 · bell". A source without that marker is shown
        // whole.
        if (const qsizetype at = source.indexOf(u"builtin:"_s); at >= 0)
            source.remove(at, 8);
        _detail->setText(chime.slug() + u" \u00b7 v"_s + QString::number(chime.version()) +
                         u" \u00b7 "_s + source);
        _critical->setVisible(critical);
        _critical->set(u"critical"_s, c.danger);
        setAccessibleName(chime.name());
        // The colour and the pill are only visual cues, so the description says "critical" in
        // words too.
        setAccessibleDescription(_detail->text() + (critical ? u", critical"_s : QString()));
    }

    QString summary() const
    {
        QString out = _name->text() + u'\n' + _detail->text();
        // isVisibleTo() asks whether the pill would show if the row did, so the summary is right
        // even while the window is hidden; isVisible() would be false then.
        if (_critical->isVisibleTo(this))
            out += u"\ncritical"_s;
        return out;
    }

private:
    GlyphLabel *_icon;
    QLabel *_name;
    QLabel *_detail;
    Pill *_critical;
};

HomeChimesCard::HomeChimesCard(QWidget *parent) : HomeCard(parent)
{
    _sectionTitle(u"Chimes on this device"_s,
                  u"Cached from the server. Edit them in the web console."_s);
    _empty = _text(u"Nothing synced yet."_s, "muted");
    _body->addWidget(_empty);
    _rowsLayout = new QVBoxLayout;
    _rowsLayout->setSpacing(0);
    _body->addLayout(_rowsLayout);
}

void HomeChimesCard::refresh(const HomeView &view)
{
    QList<CachedChime> chimes = view.store.chimes();
    // By slug, in code-unit order.
    std::sort(chimes.begin(), chimes.end(), [](const CachedChime &a, const CachedChime &b) {
        return QString::compare(a.slug(), b.slug(), Qt::CaseSensitive) < 0;
    });
    _empty->setVisible(chimes.isEmpty());
    // Rows are only added, never deleted. After five chimes, a refresh with three fills rows 0 to
    // 2 and hides rows 3 and 4, ready for later use. Adding the row to the layout first gives it a
    // parent, so showing it below does not open a window.
    while (_rows.size() < chimes.size()) {
        auto row = new HomeChimeRow;
        _rowsLayout->addWidget(row);
        _rows << row;
    }
    for (int i = 0; i < _rows.size(); ++i) {
        _rows[i]->setVisible(i < chimes.size());
        if (i < chimes.size())
            _rows[i]->set(chimes[i], view.colors);
    }
}

QStringList HomeChimesCard::shownRows() const
{
    QStringList out;
    for (auto row : _rows) {
        if (row->isVisibleTo(this))
            out << row->summary();
    }
    return out;
}

QString HomeChimesCard::emptyLine() const
{
    return _empty->isVisibleTo(this) ? _empty->text() : QString();
}

} // namespace tallowin
