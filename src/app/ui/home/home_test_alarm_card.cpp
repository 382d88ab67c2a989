/*
 * Lets the user pick a chime and ring it on this computer. refresh() turns the store's cached
 * chimes into choices, with the built-in sound last, and _showChoices() makes the row of chips
 * match them. A click on a chip goes through choose(), which records the pick and redraws. The
 * Ring button emits the chime that chosenChime() gives at the moment of the click. The pick is
 * held apart from the choices, so a refresh can replace the list without losing it.
 */
#include "ui/home/home_test_alarm_card.h"

#include "ui/theme.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

const QString HomeTestAlarmCard::builtinLabel = u"Built-in sound"_s;

HomeTestAlarmCard::HomeTestAlarmCard(QWidget *parent) : HomeCard(parent)
{
    _sectionTitle(u"Test alarm"_s,
                  u"Rings this computer only, just as an alert does: sound, card and "
                  "notification. Nothing goes to the server and nothing is added to the "
                  "history."_s);
    auto chipBox = new QWidget;
    _chipRow = new FlowLayout(chipBox);
    _chipRow->setContentsMargins(0, 0, 0, 0);
    _body->addWidget(chipBox);

    _note = _text({}, "muted");
    _note->hide();
    _body->addWidget(_note);

    _ring = new QPushButton(u"Ring a test alarm"_s);
    _ring->setProperty("role", u"outlined"_s);
    _ring->setAccessibleName(u"Ring a test alarm"_s);
    _ring->setIconSize(QSize(24, 18)); // the glyph centred: room before the label
    _ring->setCursor(Qt::PointingHandCursor);
    connect(_ring, &QPushButton::clicked, this, [this] { Q_EMIT ring(chosenChime()); });
    auto row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 0);
    row->addWidget(_ring);
    row->addStretch();
    _body->addLayout(row);
}

void HomeTestAlarmCard::refresh(const HomeView &view)
{
    QList<CachedChime> chimes = view.store.chimes();
    // In the chimes card's order, so "the first" is the one the user sees first there.
    std::sort(chimes.begin(), chimes.end(), [](const CachedChime &a, const CachedChime &b) {
        // Capitals sort before small letters here: "Zulu" comes before "alpha".
        return QString::compare(a.slug(), b.slug(), Qt::CaseSensitive) < 0;
    });
    QList<Choice> choices;
    for (const CachedChime &chime : std::as_const(chimes))
        choices.append({chime.slug(), chime.name().isEmpty() ? chime.slug() : chime.name()});
    // An empty slug stands for the built-in sound. Being last, it is the default only when no
    // chime is cached: with "bell" and "horn" stored, "bell" comes first.
    choices.append({QString(), builtinLabel});
    _choices = choices;
    _showChoices();

    // With the service stopped there is nobody to ring it.
    const bool stopped = view.status.state() == u"stopped";
    _ring->setEnabled(!stopped);
    _note->setText(stopped ? u"Start receiving alarms again to ring a test alarm."_s : QString());
    _note->setVisible(stopped);
    _ring->setIcon(glyphIcon(Glyph::bell, stopped ? view.colors.muted : view.colors.text));
}

void HomeTestAlarmCard::_showChoices()
{
    // Chips are reused by position, so the click handler keeps an index and looks the slug up when
    // clicked.
    while (_chips.size() < _choices.size()) {
        auto chip = new QPushButton;
        chip->setProperty("role", u"chip"_s);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        const int index = int(_chips.size());
        connect(chip, &QPushButton::clicked, this, [this, index] {
            if (index < _choices.size())
                choose(_choices[index].slug);
        });
        _chipRow->addWidget(chip);
        _chips << chip;
    }
    // Fewer chimes than before: the surplus chips go (hidden, they would still be announced).
    while (_chips.size() > _choices.size())
        delete _chips.takeLast();
    const QString chosen = chosenChime();
    for (int i = 0; i < _chips.size(); ++i) {
        QPushButton *chip = _chips[i];
        if (chip->text() != _choices[i].label)
            chip->setText(_choices[i].label);
        chip->setAccessibleName(u"Test with "_s + _choices[i].label);
        // Needed after a click too: a checkable button toggles itself, so clicking the chosen chip
        // would otherwise leave it unchecked.
        chip->setChecked(_choices[i].slug == chosen);
    }
}

QString HomeTestAlarmCard::chosenChime() const
{
    // A pick that is no longer cached gives way to the default again.
    if (_picked) {
        // The stale pick is passed over but not cleared, so it counts again if its chime returns.
        // An empty pick is a real one, the built-in sound.
        for (const Choice &choice : _choices) {
            if (choice.slug == *_picked)
                return *_picked;
        }
    }
    return _choices.isEmpty() ? QString() : _choices.first().slug;
}

void HomeTestAlarmCard::choose(const QString &slug)
{
    _picked = slug;
    _showChoices();
}

QStringList HomeTestAlarmCard::choices() const
{
    QStringList out;
    for (const Choice &choice : _choices)
        out << choice.label;
    return out;
}

QString HomeTestAlarmCard::note() const
{
    // Asks whether the note would show if the card did, so the answer holds even while the window
    // is hidden.
    return _note->isVisibleTo(this) ? _note->text() : QString();
}

} // namespace tallowin
