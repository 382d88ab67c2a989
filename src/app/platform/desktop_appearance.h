#pragma once

#include <QObject>

namespace tallowin {

// The look the desktop asks apps to take.
enum class ColourScheme { noPreference, dark, light };

// Where the app learns the desktop's colour scheme, and hears when the user changes it.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The scheme last told; noPreference until the desktop answered, and for good on a desktop
    // that does not say.
    virtual ColourScheme colourScheme() const = 0;

    // The process-wide source: the platform's adapter, created on first use, unless a test
    // installed another one.
    static DesktopAppearance &instance();
    // nullptr restores the platform's adapter. The caller keeps ownership.
    static void setInstance(DesktopAppearance *appearance);

Q_SIGNALS:
    void colourSchemeChanged(tallowin::ColourScheme scheme);
};

} // namespace tallowin
