#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

#include <memory>

class QVariantAnimation;
class QWidget;

namespace tallowin {

enum class Brightness { light, dark };

// The eleven colours of one look. Every screen paints from these, never from fixed values.
struct AppColors {
    const QColor bg;       // page, app bar, dark text fields, alarm backdrop
    const QColor surface;  // cards; light text fields
    const QColor border;   // outlines and dividers
    const QColor text;     // main text
    const QColor muted;    // secondary text, quiet states
    const QColor accent;   // filled buttons, focus, highlights
    const QColor onAccent; // text on accent
    const QColor ok;       // listening, rang, acknowledged
    const QColor warn;     // connecting, late, waiting
    const QColor danger;   // stopped, muted, critical
    const QColor alarm;    // the ringing mark on the alarm card

    static const AppColors &dark();
    static const AppColors &light();
    static const AppColors &forBrightness(Brightness brightness);

    // Channel-by-channel blend (alpha included); `other` null leaves this set unchanged.
    AppColors lerp(const AppColors *other, double t) const;

    bool operator==(const AppColors &other) const;
};

// The complete look of the stock widgets for one colour set: a palette and one style sheet.
struct AppLook {
    const Brightness brightness;
    const AppColors colors;
    const QPalette palette;
    const QString styleSheet;
};

AppLook buildTheme(Brightness brightness);
// The same for an arbitrary colour set (used while animating between the looks).
AppLook buildTheme(Brightness brightness, const AppColors &colors);

// Style-sheet vocabulary shared by the screens, set with QWidget::setProperty:
//   role: "card" (QFrame), "appbar" (QWidget), "divider" (QFrame), "title", "section", "muted",
//         "error" (QLabel), "pill" (QLabel; see widgets/pill.h), "text" / "outlined" / "chip" /
//         "icon" (QPushButton / QToolButton; a plain QPushButton is the filled accent button)
//   tone: "ok", "warn", "danger", "accent", "muted" (QLabel text colour); "warn", "danger" also
//         colour a QPushButton ("outlined" ones get a border of the same colour)
//   compact: true on a QPushButton makes it smaller (row actions)
// After changing a property at run time call AppTheme::repolish(widget).

// The look the app shows, switched with a 200 ms blend. `c` answers the colours a widget is drawn
// in: the look of the nearest ancestor carrying its own (see applyTo), else the app's current one,
// else the dark set.
class AppTheme : public QObject {
    Q_OBJECT
public:
    static AppTheme &instance();

    static const AppColors &c(const QWidget *context = nullptr);

    // Applies a look to the whole application at once (palette, style sheet, colours). The
    // application's palette and style sheet are set when its first window shows: a program that
    // waits in the tray for hours would carry the parsed sheet and the style machinery for nothing.
    // Colours for custom painting are set at once.
    void apply(Brightness brightness);
    // Blends from the colours shown now to the new look over 200 ms.
    void switchTo(Brightness brightness);
    Brightness brightness() const { return _brightness; }

    // Gives one widget tree a look of its own, independent of the app's (screenshots, previews).
    static void applyTo(QWidget *root, Brightness brightness);

    static void repolish(QWidget *widget);

    // The desktop's colour scheme (DesktopAppearance); where it states none, the lightness of
    // the platform's palette as it was before the app set its own.
    static Brightness systemBrightness();

    // Whether the application's palette and style sheet are set (a window has shown).
    bool styledApplication() const { return _styledApplication; }

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppTheme() = default;
    void _show(Brightness brightness, const AppColors &colors);
    void _styleApplication();

    Brightness _brightness = Brightness::dark;
    std::shared_ptr<const AppColors> _colors;
    QVariantAnimation *_animation = nullptr;
    bool _styledApplication = false;
    bool _waitingForWindow = false;
    QColor _platformWindow; // the platform palette's window colour, kept when ours replaces it
};

} // namespace tallowin
