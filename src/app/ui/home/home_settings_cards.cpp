/*
 * Builds the home screen's settings cards: check-in interval, appearance, local overrides and
 * desktop behaviour. Data comes in through refresh(), which redraws a card from a HomeView, and
 * goes out as signals that carry what the user picked; nothing is stored here. The overrides card
 * keeps the settings of its last refresh and makes each change as a copy of them, so it has to be
 * refreshed before its controls are used and again after each change. Its volume has two paths, a
 * drag and a run of steps, which both show the new value at once and report it for storing later.
 */
#include "ui/home/home_settings_cards.h"

#include "core/clock.h"
#include "ui/theme.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/glyph.h"
#include "ui/widgets/switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

namespace {

// A checkable button flips its own mark when clicked, before the card's owner has accepted
// anything. The mark is only settled by the card's next refresh(), which compares each chip with
// the current settings.
QPushButton *makeChip(const QString &text)
{
    auto chip = new QPushButton(text);
    chip->setProperty("role", u"chip"_s);
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setAccessibleName(text);
    return chip;
}

// A switch with its title (and an optional line under it); a click anywhere on the row toggles.
class SwitchRow final : public QWidget {
public:
    // Adding the switch to the layout makes this row its parent, so the row deletes it and the
    // card's pointer to it stays valid only as long as the row lives. The title and the line also
    // become the switch's accessible name and description, because a screen reader would not
    // connect the separate labels with it.
    SwitchRow(const QString &title, const QString &line, Switch *toggle) : _toggle(toggle)
    {
        auto row = new QHBoxLayout(this);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(12);
        auto texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto titleLabel = new QLabel(title);
        titleLabel->setWordWrap(true);
        texts->addWidget(titleLabel);
        if (!line.isEmpty()) {
            auto lineLabel = new QLabel(line);
            lineLabel->setWordWrap(true);
            lineLabel->setProperty("role", u"muted"_s);
            texts->addWidget(lineLabel);
            toggle->setAccessibleDescription(line);
        }
        row->addLayout(texts, 1);
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        toggle->setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release, and only inside the row, so a press can still be called off by dragging
        // away. The labels let mouse events through to the row, which is why a click on the text
        // arrives here too.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            _toggle->setFocus(Qt::MouseFocusReason);
            // Going through click() makes the row behave like the switch itself: the cards listen
            // to its clicked signal, not to this row.
            _toggle->click();
        }
    }

private:
    Switch *_toggle;
};

} // namespace

// -- Check-in interval -----------------------------------------------------------------------

HomeCheckInCard::HomeCheckInCard(QWidget *parent) : HomeCard(parent)
{
    _sectionTitle(u"Check-in interval"_s,
                  u"How often to prove the connection is alive. Alerts still arrive instantly over "
                  u"the live link \u2014 this is the fallback that notices when that link has "
                  u"quietly died."_s);
    auto row = new FlowLayout(nullptr, 8, 8);
    for (int seconds : choices()) {
        auto chip = makeChip(label(seconds));
        chip->setAccessibleName(u"Check in every "_s + label(seconds));
        connect(chip, &QPushButton::clicked, this, [this, seconds] { Q_EMIT chosen(seconds); });
        row->addWidget(chip);
        // Chips are kept in the order of choices(); refresh() pairs the two lists by index.
        _chips << chip;
    }
    _body->addLayout(row);
}

const QList<int> &HomeCheckInCard::choices()
{
    // From 60 up, use whole minutes only, since label() drops the remainder: 300 reads "5m", but
    // 90 would read "1m".
    static const QList<int> values{15, 30, 60, 120, 300, 900};
    return values;
}

QString HomeCheckInCard::label(int seconds)
{
    if (seconds >= 60)
        return QString::number(seconds / 60) + u'm';
    return QString::number(seconds) + u's';
}

void HomeCheckInCard::refresh(const HomeView &view)
{
    // An interval that is not among the choices leaves every chip unmarked.
    for (int i = 0; i < _chips.size(); ++i)
        _chips[i]->setChecked(choices()[i] == view.settings.checkInSeconds());
}

// -- Appearance ------------------------------------------------------------------------------

namespace {
// The label is a plain UTF-16 pointer, not a QString, so that the table can be constexpr.
struct AppearanceChoice {
    ThemeMode mode;
    Glyph glyph;
    const char16_t *label;
};
// The order here is the order of the chips on screen, and refresh() relies on it to match a chip
// with its row.
constexpr AppearanceChoice appearanceChoices[] = {
    {ThemeMode::light, Glyph::sun, u"Light"},
    {ThemeMode::dark, Glyph::moon, u"Dark"},
    {ThemeMode::system, Glyph::display, u"Match device"},
};
} // namespace

HomeAppearanceCard::HomeAppearanceCard(QWidget *parent) : HomeCard(parent)
{
    _sectionTitle(u"Appearance"_s, u"Applies to this app only. A chime's own colours are set on "
                                   u"the server and look the same either way."_s);
    auto row = new FlowLayout(nullptr, 8, 8);
    for (const AppearanceChoice &choice : appearanceChoices) {
        auto chip = makeChip(QString::fromUtf16(choice.label));
        chip->setIconSize(QSize(20, 16)); // the glyph centred: room before the label
        const ThemeMode mode = choice.mode;
        connect(chip, &QPushButton::clicked, this, [this, mode] { Q_EMIT chosen(mode); });
        row->addWidget(chip);
        _chips << chip;
    }
    _body->addLayout(row);
}

void HomeAppearanceCard::refresh(const HomeView &view)
{
    for (int i = 0; i < _chips.size(); ++i) {
        const AppearanceChoice &choice = appearanceChoices[i];
        const bool selected = choice.mode == view.themeMode;
        _chips[i]->setChecked(selected);
        // The icon is made again on each refresh because its colour depends on both the selection
        // and the current theme; setChecked() alone would leave the old colour on it.
        _chips[i]->setIcon(
            glyphIcon(choice.glyph, selected ? view.colors.onAccent : view.colors.muted));
    }
}

// -- This device -----------------------------------------------------------------------------

HomeOverridesCard::HomeOverridesCard(QWidget *parent) : HomeCard(parent)
{
    _sectionTitle(u"This device"_s,
                  u"Local overrides. They never change the chime on the server."_s);

    auto volumeRow = new QHBoxLayout;
    volumeRow->setSpacing(12);
    _speaker = new GlyphLabel(Glyph::speaker, 20);
    volumeRow->addWidget(_speaker);
    _volume = new QSlider(Qt::Horizontal);
    // The slider counts in thousandths of the volume, which runs from 0.0 to 1.0. A single step of
    // 50 is therefore 5% and a page step of 100 is 10%.
    _volume->setRange(0, 1000);
    _volume->setSingleStep(50);
    _volume->setPageStep(100);
    _volume->setAccessibleName(u"Volume"_s);
    _volume->setCursor(Qt::PointingHandCursor);
    volumeRow->addWidget(_volume, 1);
    _percent = new QLabel;
    _percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Sized for the widest text, so the slider beside it keeps its length when the volume goes
    // from "5%" to "100%".
    _percent->setFixedWidth(_percent->fontMetrics().horizontalAdvance(u"100%"_s) + 8);
    volumeRow->addWidget(_percent);
    _body->addLayout(volumeRow);

    // sliderMoved comes before the value changes: take the position it carries. A drag is shown
    // as it goes and stored once, when it ends.
    connect(_volume, &QSlider::sliderMoved, this,
            [this](int position) { Q_EMIT dragged(_current.copyWith(position / 1000.0)); });
    // The slider updates its value while it is dragged, so by now value() is where the handle was
    // let go.
    connect(_volume, &QSlider::sliderReleased, this,
            [this] { _emitChanged(_current.copyWith(_volume->value() / 1000.0)); });
    // Keys, the wheel and clicks on the groove move it in steps, often many in a row (a key held
    // down, a wheel turned): each is shown, and the volume is stored once the steps stop, not at
    // every one of them.
    connect(_volume, &QSlider::valueChanged, this, [this](int value) {
        // A drag changes the value as well, but sliderMoved and sliderReleased already handle it.
        // Without this check a drag would also start the settle timer and be stored halfway
        // through.
        if (!_volume->isSliderDown())
            _volumeStep(value);
    });

    _sound = new Switch;
    _body->addWidget(
        new SwitchRow(u"Play sound"_s, u"Off makes every chime visual-only here."_s, _sound));
    // The arguments of copyWith() go by position: volume, sound, visual alert, and as the fifth
    // the end of the mute. An empty optional leaves that setting as it is in _current.
    connect(_sound, &Switch::clicked, this,
            [this](bool on) { _emitChanged(_current.copyWith(std::nullopt, on)); });
    _visual = new Switch;
    _body->addWidget(new SwitchRow(u"Show visual alert"_s, {}, _visual));
    connect(_visual, &Switch::clicked, this,
            [this](bool on) { _emitChanged(_current.copyWith(std::nullopt, std::nullopt, on)); });

    auto divider = new QFrame;
    divider->setProperty("role", u"divider"_s);
    _body->addWidget(divider);

    auto muteRow = new QHBoxLayout;
    muteRow->setSpacing(8);
    auto muteLabel = new QLabel(u"Mute non-critical alerts"_s);
    muteLabel->setWordWrap(true);
    muteRow->addWidget(muteLabel, 1);
    for (int minutes : {30, 120, 480}) {
        auto button = new QPushButton(HomeOverridesCard::muteLabel(minutes));
        button->setProperty("role", u"outlined"_s);
        button->setAccessibleName(u"Mute non-critical alerts for "_s +
                                  HomeOverridesCard::muteLabel(minutes));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, minutes] {
            // The mute is kept as the moment it ends, not as a duration, so nothing has to count
            // down. For 30 minutes that is now plus 1,800,000 ms, taken when the button is
            // clicked.
            const qint64 until = Clock::instance().nowMs() + qint64(minutes) * 60'000;
            _emitChanged(
                _current.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, until));
        });
        muteRow->addWidget(button);
        _muteFor << button;
    }
    _unmute = new QPushButton(u"Unmute"_s);
    _unmute->setProperty("role", u"text"_s);
    _unmute->setAccessibleName(u"Unmute"_s);
    _unmute->setCursor(Qt::PointingHandCursor);
    // An end of 0 lies in the past for any current time, which lifts the mute.
    connect(_unmute, &QPushButton::clicked, this, [this] {
        _emitChanged(_current.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0));
    });
    muteRow->addWidget(_unmute);
    _body->addLayout(muteRow);
}

QString HomeOverridesCard::muteLabel(int minutes)
{
    // Whole hours only, as the division drops the rest: 120 gives "2h", while 90 would give "1h".
    if (minutes >= 60)
        return QString::number(minutes / 60) + u'h';
    return QString::number(minutes) + u'm';
}

QString HomeOverridesCard::volumeText() const
{
    return _percent->text();
}

// Defined here because the header only declares TimerHandle, and destroying the unique_ptr needs
// the complete type.
HomeOverridesCard::~HomeOverridesCard() = default;

// Each step replaces the timer handle, which drops the wait begun by the step before. Steps at 0,
// 200 and 400 ms thus lead to a single changed signal at about 900 ms. The callback reads _current
// and the slider when it fires, so settings refreshed in the meantime are kept.
void HomeOverridesCard::_volumeStep(int position)
{
    Q_EMIT dragged(_current.copyWith(position / 1000.0));
    // Shown at once; stored when no step followed for a moment.
    _volumeSettle = Clock::instance().singleShot(
        kVolumeSettleMs, [this] { Q_EMIT changed(_current.copyWith(_volume->value() / 1000.0)); });
}

// Sound, visual and mute changes are copies of _current, which only refresh() updates. Whoever
// handles dragged must therefore refresh the card with those settings, or the next change would
// carry the volume from before the steps.
void HomeOverridesCard::_emitChanged(const DeviceSettings &settings)
{
    // Whatever is stored now carries the volume as shown: a step still waiting has nothing to add.
    _volumeSettle.reset();
    Q_EMIT changed(settings);
}

void HomeOverridesCard::refresh(const HomeView &view)
{
    _current = view.settings;
    _speaker->setColor(view.colors.muted);
    const double volume = _current.masterVolume();
    // While the handle is held the user's position wins. Otherwise the signals are blocked,
    // because setValue() would come back through valueChanged as a step and store a volume nobody
    // had changed.
    if (!_volume->isSliderDown()) {
        const QSignalBlocker block(_volume);
        _volume->setValue(int(std::lround(volume * 1000)));
    }
    // Rounded, since a product can fall just short of the whole number: 0.29 * 100 is slightly
    // under 29 and would be cut to 28%.
    _percent->setText(QString::number(std::lround(volume * 100)) + u'%');
    _volume->setAccessibleDescription(_percent->text());
    _sound->setChecked(_current.audioEnabled());
    _visual->setChecked(_current.visualEnabled());
    // Judged at the time of this refresh. When a mute runs out by itself, the duration buttons
    // come back only with the next refresh.
    const bool muted = _current.isMuted(Clock::instance().nowMs());
    for (auto button : std::as_const(_muteFor))
        button->setVisible(!muted);
    _unmute->setVisible(muted);
}

// -- On this computer ------------------------------------------------------------------------

HomeDesktopCard::HomeDesktopCard(QWidget *parent) : HomeCard(parent)
{
    _sectionTitle(u"On this computer"_s, u"This is the same app your phone runs, but a desktop "
                                         u"changes what it can promise."_s);
    _body->addWidget(_text(u"While the machine is awake it rings normally \u2014 sound, "
                           u"notification and the on-screen alert \u2014 including when the window "
                           u"is closed to the notification area."_s,
                           "muted"));
    auto row = new QHBoxLayout;
    row->setSpacing(10);
    _info = new GlyphLabel(Glyph::info, 18);
    row->addWidget(_info, 0, Qt::AlignTop);
    _warning = _text(u"It cannot wake a machine that is asleep. Nothing rings until you wake it "
                     u"yourself \u2014 the alert is still waiting and arrives then, as a "
                     u"missed-alert notification if it has expired by that point. Keep your "
                     u"phone as the device that has to wake you."_s);
    _warning->setProperty("tone", u"warn"_s);
    row->addWidget(_warning, 1);
    _body->addLayout(row);

    auto divider = new QFrame;
    divider->setProperty("role", u"divider"_s);
    _body->addWidget(divider);
    _startAtLogin = new Switch;
    _body->addWidget(new SwitchRow(u"Start at login"_s,
                                   u"Starts in the tray when you log in, so alarms arrive without "
                                   u"opening the app."_s,
                                   _startAtLogin));
    // Only passes the request on; the owner reports the resulting state through setStartAtLogin().
    connect(_startAtLogin, &Switch::clicked, this,
            [this](bool on) { Q_EMIT startAtLoginToggled(on); });
}

void HomeDesktopCard::setStartAtLogin(bool on)
{
    _startAtLogin->setChecked(on);
}

// The login switch is left alone here: its state does not come from the view.
void HomeDesktopCard::refresh(const HomeView &view)
{
    _info->setColor(view.colors.warn);
}

} // namespace tallowin
