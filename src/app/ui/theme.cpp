/*
 * Turns a brightness into a set of colours, and that set into a palette and a style sheet for the
 * whole application or for one widget tree. Both apply and switchTo end in _show, which stores the
 * current colours, styles the application and then emits changed; switchTo gets there once per
 * animation frame. Until a first window shows, only the colours are kept, and an event filter on
 * the application does the styling at that moment. Widgets that paint themselves ask AppTheme::c,
 * which prefers a look given to the widget or an ancestor by applyTo over the application's
 * colours.
 */
#include "ui/theme.h"

#include "platform/desktop_appearance.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyle>
#include <QVariantAnimation>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

namespace {

// Dynamic property that applyTo puts on the root of a tree with its own look, holding "light" or
// "dark". Its mere presence is what lookOwner searches for.
const char *const LookProperty = "tallowinLook";

// Keeps the alpha in the top byte, which QColor's plain QRgb constructor would ignore. The
// constants below therefore need their leading FF: without it a colour would be fully transparent.
QColor rgb(QRgb value)
{
    return QColor::fromRgba(value);
}

// Mixes channel by channel, alpha included: t = 0 gives a, t = 1 gives b exactly. Red 76 towards
// 219 at 0.12 is 76 + 143 × 0.12 = 93.16, so 93. Nothing clamps t, so callers must stay within
// 0..1 to keep the channels in range.
QColor blend(const QColor &a, const QColor &b, double t)
{
    auto mix = [t](int x, int y) { return qRound(x + (y - x) * t); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                  mix(a.alpha(), b.alpha()));
}

// Opaque colours become #rrggbb. That form has no room for alpha, so the others are written as
// rgba(), with alpha on the same 0 to 255 scale as the channels.
QString css(const QColor &color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QPalette paletteFor(Brightness brightness, const AppColors &c)
{
    QPalette p;
    // Text fields must stand out from the cards they lie on: the dark look sinks them to the
    // background colour, the light look uses the surface. styleSheetFor makes the same choice, so
    // change both together.
    const QColor field = brightness == Brightness::dark ? c.bg : c.surface;
    // QPalette holds separate colours for each group, so all three are filled. Only the text of
    // windows, fields and buttons differs when disabled; it turns muted.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? c.muted : c.text;
        p.setColor(group, QPalette::Window, c.bg);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, field);
        p.setColor(group, QPalette::AlternateBase, c.surface);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, c.muted);
        p.setColor(group, QPalette::Button, c.surface);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, c.onAccent);
        p.setColor(group, QPalette::Highlight, c.accent);
        p.setColor(group, QPalette::HighlightedText, c.onAccent);
        p.setColor(group, QPalette::Link, c.accent);
        p.setColor(group, QPalette::LinkVisited, c.accent);
        p.setColor(group, QPalette::ToolTipBase, c.surface);
        p.setColor(group, QPalette::ToolTipText, c.text);
        p.setColor(group, QPalette::Light, c.surface);
        p.setColor(group, QPalette::Midlight, c.border);
        p.setColor(group, QPalette::Mid, c.border);
        p.setColor(group, QPalette::Dark, c.border);
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 90));
    }
    return p;
}

// Fills the @names of a template by plain text replacement, so the braces and semicolons of the
// rules need no escaping. A name missing from the list below would stay in the sheet as it is.
QString styleSheetFor(Brightness brightness, const AppColors &c)
{
    const QString field = css(brightness == Brightness::dark ? c.bg : c.surface);
    // Order counts among rules of equal weight: dialogs get @bg near the top, but the last rule
    // wins and gives them @surface. The role, tone and compact selectors match dynamic properties,
    // so a widget whose property changes after it was polished needs AppTheme::repolish.
    QString sheet = uR"(
QWidget { color: @text; }
QMainWindow, QDialog, QWidget[role="page"] { background: @bg; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QWidget[role="appbar"] { background: @bg; color: @text; }
QFrame[role="card"] { background: @surface; border: 1px solid @border; border-radius: 10px; }
QFrame[role="card"] QLabel { background: transparent; border: none; }
QFrame[role="divider"] { background: @border; border: none; min-height: 1px; max-height: 1px; }
QLabel { background: transparent; }
QLabel[role="title"] { font-weight: 600; }
QLabel[role="section"] { font-weight: 600; }
QLabel[role="muted"], QLabel[tone="muted"] { color: @muted; }
QLabel[role="error"], QLabel[tone="danger"] { color: @danger; }
QLabel[tone="ok"] { color: @ok; }
QLabel[tone="warn"] { color: @warn; }
QLabel[tone="accent"] { color: @accent; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox {
    background: @field; color: @text; border: 1px solid @border; border-radius: 8px;
    padding: 7px 10px; selection-background-color: @accent; selection-color: @onAccent;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus { border: 1px solid @accent; }
QLineEdit:disabled { color: @muted; }
QPushButton {
    background: @accent; color: @onAccent; border: 2px solid @accent; border-radius: 8px;
    padding: 6px 16px; font-weight: 600; min-height: 20px;
}
QPushButton:hover { background: @accentHover; border-color: @accentHover; }
QPushButton:focus { border-color: @text; }
QPushButton:pressed { background: @accentPressed; }
QPushButton:disabled { background: @border; border-color: @border; color: @muted; }
QPushButton[role="text"] {
    background: transparent; color: @accent; border: 2px solid transparent; padding: 4px 8px;
}
QPushButton[role="text"]:hover { background: @accentTint; }
QPushButton[role="text"]:focus { border-color: @accentRing; }
QPushButton[role="text"]:disabled { color: @muted; background: transparent; }
QPushButton[role="outlined"] {
    background: transparent; color: @text; border: 1px solid @border; font-weight: 500;
}
QPushButton[role="outlined"]:hover { background: @textTint; }
QPushButton[role="outlined"]:focus { border-color: @accent; }
QPushButton[role="outlined"]:disabled { color: @muted; background: transparent; }
QPushButton[role="chip"] {
    background: transparent; color: @text; border: 1px solid @border; border-radius: 8px;
    padding: 4px 12px; font-weight: 500; min-height: 20px;
}
QPushButton[role="chip"]:hover { background: @textTint; }
QPushButton[role="chip"]:checked { background: @accent; border-color: @accent; color: @onAccent; }
QPushButton[role="chip"]:focus { border-color: @accent; }
QPushButton[role="chip"]:checked:focus { border-color: @text; }
QPushButton[tone="danger"] { color: @danger; }
QPushButton[tone="warn"] { color: @warn; }
QPushButton[role="outlined"][tone="danger"] { border-color: @dangerLine; }
QPushButton[role="outlined"][tone="warn"] { border-color: @warnLine; }
QPushButton[role="outlined"][tone="danger"]:focus, QPushButton[role="outlined"][tone="warn"]:focus {
    border-color: @accent;
}
QPushButton[compact="true"] { padding: 3px 10px; min-height: 16px; }
QPushButton[role="icon"], QToolButton {
    background: transparent; color: @text; border: 1px solid transparent; border-radius: 8px;
    padding: 4px;
}
QPushButton[role="icon"]:hover, QToolButton:hover { background: @textTint; }
QPushButton[role="icon"]:focus, QToolButton:focus { border-color: @accent; }
QSlider::groove:horizontal { height: 4px; background: @border; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @accent; border-radius: 2px; }
QSlider::handle:horizontal {
    background: @accent; width: 16px; height: 16px; margin: -6px 0; border-radius: 8px;
}
QSlider::handle:horizontal:focus { border: 2px solid @text; }
QMenu { background: @surface; color: @text; border: 1px solid @border; padding: 4px; }
QMenu::item { padding: 6px 20px; border-radius: 6px; }
QMenu::item:selected { background: @accentTint; }
QMenu::item:disabled { color: @muted; }
QMenu::separator { height: 1px; background: @border; margin: 4px 8px; }
QToolTip { background: @surface; color: @text; border: 1px solid @border; padding: 4px 6px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: @border; border-radius: 3px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QCheckBox { spacing: 8px; }
QMessageBox, QDialog { background: @surface; }
)"_s;
    // The extra shades are mixed from the set itself, so they follow both looks and every blend
    // between them. Hover moves the accent towards the text (lighter in the dark look, darker in
    // the light one), pressed moves it towards the background, the opposite way.
    const QList<std::pair<QString, QString>> values = {
        {u"@accentHover"_s, css(blend(c.accent, c.text, 0.12))},
        {u"@accentPressed"_s, css(blend(c.accent, c.bg, 0.2))},
        // Opaque: a translucent 2px border shows seams where its rounded corners overlap.
        {u"@accentRing"_s, css(blend(c.accent, c.surface, 0.5))},
        {u"@accentTint"_s, css(withAlpha(c.accent, 0.16))},
        {u"@textTint"_s, css(withAlpha(c.text, 0.07))},
        {u"@dangerLine"_s, css(blend(c.danger, c.surface, 0.45))},
        {u"@warnLine"_s, css(blend(c.warn, c.surface, 0.45))},
        {u"@onAccent"_s, css(c.onAccent)},
        {u"@surface"_s, css(c.surface)},
        {u"@border"_s, css(c.border)},
        {u"@accent"_s, css(c.accent)},
        {u"@danger"_s, css(c.danger)},
        {u"@field"_s, field},
        {u"@muted"_s, css(c.muted)},
        {u"@text"_s, css(c.text)},
        {u"@warn"_s, css(c.warn)},
        {u"@bg"_s, css(c.bg)},
        {u"@ok"_s, css(c.ok)},
    };
    // Longer names first, so "@accentRing" is never read as "@accent" + "Ring".
    for (const auto &[name, value] : values)
        sheet.replace(name, value);
    return sheet;
}

// Searches from the widget itself upwards, so the nearest look wins when trees are nested. The
// walk goes through window borders too: a dialog finds the look of its parent. A null context
// gives null.
const QWidget *lookOwner(const QWidget *context)
{
    for (auto w = context; w; w = w->parentWidget()) {
        if (w->property(LookProperty).isValid())
            return w;
    }
    return nullptr;
}

} // namespace

// The values are positional, in the order in which lerp lists the members. The set is built on
// first use and stays put, so references to it remain valid.
const AppColors &AppColors::dark()
{
    static const AppColors set{rgb(0xFF0B0F14), rgb(0xFF121821), rgb(0xFF243040), rgb(0xFFDBE4EF),
                               rgb(0xFF8B9BB0), rgb(0xFF4C9AFF), rgb(0xFF06101D), rgb(0xFF34D399),
                               rgb(0xFFFBBF24), rgb(0xFFF87171), rgb(0xFFF0453F)};
    return set;
}

const AppColors &AppColors::light()
{
    static const AppColors set{rgb(0xFFF4F6F9), rgb(0xFFFFFFFF), rgb(0xFFD6DDE5), rgb(0xFF16202C),
                               rgb(0xFF566678), rgb(0xFF0B5FD0), rgb(0xFFFFFFFF), rgb(0xFF0A7150),
                               rgb(0xFF8A5209), rgb(0xFFB52424), rgb(0xFFE02424)};
    return set;
}

const AppColors &AppColors::forBrightness(Brightness brightness)
{
    return brightness == Brightness::dark ? dark() : light();
}

// Returns an unchanged copy when there is no other set. At t = 1 every channel lands exactly on
// the other's, which lets switchTo recognise a finished switch by comparing sets. A new colour has
// to be added here, in operator== and in both sets.
AppColors AppColors::lerp(const AppColors *other, double t) const
{
    if (!other)
        return *this;
    const AppColors &o = *other;
    return AppColors{blend(bg, o.bg, t),
                     blend(surface, o.surface, t),
                     blend(border, o.border, t),
                     blend(text, o.text, t),
                     blend(muted, o.muted, t),
                     blend(accent, o.accent, t),
                     blend(onAccent, o.onAccent, t),
                     blend(ok, o.ok, t),
                     blend(warn, o.warn, t),
                     blend(danger, o.danger, t),
                     blend(alarm, o.alarm, t)};
}

bool AppColors::operator==(const AppColors &o) const
{
    return bg == o.bg && surface == o.surface && border == o.border && text == o.text &&
           muted == o.muted && accent == o.accent && onAccent == o.onAccent && ok == o.ok &&
           warn == o.warn && danger == o.danger && alarm == o.alarm;
}

AppLook buildTheme(Brightness brightness)
{
    return buildTheme(brightness, AppColors::forBrightness(brightness));
}

// The colours need not be one of the two fixed sets: during a switch they are a blend, paired with
// the brightness being switched to. Brightness itself decides only which colour the text fields
// get.
AppLook buildTheme(Brightness brightness, const AppColors &colors)
{
    return AppLook{brightness, colors, paletteFor(brightness, colors),
                   styleSheetFor(brightness, colors)};
}

AppTheme &AppTheme::instance()
{
    static AppTheme *theme = new AppTheme; // lives for the process, like the app it styles
    return *theme;
}

// Looks first for an own look on the widget or its ancestors, then at the application's colours,
// and falls back to dark before any look was applied. The application's set is replaced by every
// _show, so copy a colour that has to outlast the next change instead of keeping the reference.
const AppColors &AppTheme::c(const QWidget *context)
{
    if (auto owner = lookOwner(context)) {
        return owner->property(LookProperty).toString() == u"light"_s ? AppColors::light()
                                                                      : AppColors::dark();
    }
    const AppTheme &theme = instance();
    return theme._colors ? *theme._colors : AppColors::dark();
}

void AppTheme::apply(Brightness brightness)
{
    // A switch still running would overwrite this look with its next frame. There is no animation
    // before the first real switch.
    if (_animation)
        _animation->stop();
    _show(brightness, AppColors::forBrightness(brightness));
}

// Fades from the colours now on screen to the new look in 200 ms. With nothing shown yet there is
// nothing to fade from, so the look is applied at once.
void AppTheme::switchTo(Brightness brightness)
{
    if (!_colors) {
        apply(brightness);
        return;
    }
    // A copy, because each frame's _show replaces the set behind _colors. When a switch is
    // interrupted this is the blend reached so far, so the new fade starts there without a jump.
    const AppColors from = *_colors;
    const AppColors &to = AppColors::forBrightness(brightness);
    // Both tests matter. Just after a switch from dark to light begins, the colours may still
    // equal the dark set while _brightness is already light; asking for dark then must still
    // replace the running switch.
    if (from == to && brightness == _brightness)
        return;
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setDuration(200);
        _animation->setStartValue(0.0);
        _animation->setEndValue(1.0);
    }
    _animation->stop();
    // Drops the previous switch's handler, which holds its own start colours and target; otherwise
    // both would show their blend on every frame.
    _animation->disconnect(this);
    _brightness = brightness;
    // Each frame shows the blend of the two sets; the last frame is the new look exactly.
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this, from, brightness](const QVariant &value) {
                // Halfway from dark to light, the red of bg is 11 + 233 × 0.5 = 127.5, shown as
                // 128. Each frame rebuilds the palette and the sheet and emits changed, so
                // handlers of that signal should stay cheap.
                const double t = value.toDouble();
                _show(brightness, from.lerp(&AppColors::forBrightness(brightness), t));
            });
    // Started only after connecting, as start can deliver the first value straight away.
    _animation->start();
}

// The new colours are stored before anything is styled or told, so that whoever reacts to the
// palette change or to changed already reads them through c().
void AppTheme::_show(Brightness brightness, const AppColors &colors)
{
    _brightness = brightness;
    _colors = std::make_shared<const AppColors>(colors);
    // Without a QApplication there are no widgets to style; the colours are still stored and
    // announced.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        if (_styledApplication) {
            _styleApplication();
        } else if (!_waitingForWindow) {
            // Installed once, however many looks are set before a window shows. The filter styles
            // with whatever colours are current by then.
            qApp->installEventFilter(this);
            _waitingForWindow = true;
        }
    }
    Q_EMIT changed();
}

void AppTheme::_styleApplication()
{
    // Read once, before the first setPalette replaces it; systemBrightness relies on this colour
    // later.
    if (!_platformWindow.isValid())
        _platformWindow = QGuiApplication::palette().color(QPalette::Window);
    const AppLook look = buildTheme(_brightness, *_colors);
    QApplication::setPalette(look.palette);
    qApp->setStyleSheet(look.styleSheet);
}

bool AppTheme::eventFilter(QObject *watched, QEvent *event)
{
    // Every window is polished soon after it is made, shown or not; the first one that shows
    // (the main window, the tray's menu, a tooltip) brings the look in before it is drawn, and
    // the widgets polished so far are polished again in it. The tray's own icon window (X11) is
    // drawn by the tray and needs no look.
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->isWindow() && !watched->inherits("QSystemTrayIconSys")) {
        // Removed before styling, so events sent while the style sheet is set do not come back
        // here. From now on _show styles directly, and the filter no longer sees every event of
        // the application.
        qApp->removeEventFilter(this);
        _waitingForWindow = false;
        _styledApplication = true;
        _styleApplication();
    }
    // The base class lets the event through, so the window still gets its show event.
    return QObject::eventFilter(watched, event);
}

// Gives one widget and its descendants a fixed look. Later calls of apply or switchTo do not
// change what c() answers for them; only another applyTo does.
void AppTheme::applyTo(QWidget *root, Brightness brightness)
{
    const AppLook look = buildTheme(brightness);
    // Set before the palette: setPalette sends a palette change, and widgets that answer it by
    // asking c() must already find the new look.
    root->setProperty(LookProperty, brightness == Brightness::light ? u"light"_s : u"dark"_s);
    root->setPalette(look.palette);
    root->setStyleSheet(look.styleSheet);
    root->update();
}

// Style sheet selectors on dynamic properties are not evaluated again when the property changes.
// Call this after changing role, tone or compact on a widget already polished.
void AppTheme::repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// The desktop's stated preference decides; only when it has none is the brightness judged from the
// platform's window colour.
Brightness AppTheme::systemBrightness()
{
    switch (DesktopAppearance::instance().colourScheme()) {
    case ColourScheme::dark:
        return Brightness::dark;
    case ColourScheme::light:
        return Brightness::light;
    case ColourScheme::noPreference:
        break;
    }
    // A platform theme that follows a dark desktop gives a dark window colour. Once the app has
    // set its own palette, the application's palette is ours: the platform's is the one seen
    // before that.
    const QColor window = instance()._platformWindow.isValid()
                              ? instance()._platformWindow
                              : QGuiApplication::palette().color(QPalette::Window);
    // Lightness is the mean of the largest and smallest channel: a window of 0xF4F6F9 has about
    // 0.97 and counts as light, one of 0x0B0F14 about 0.06 and counts as dark. Exactly 0.5 is
    // light.
    return window.lightnessF() < 0.5 ? Brightness::dark : Brightness::light;
}

} // namespace tallowin
