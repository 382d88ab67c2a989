#pragma once

#include "ui/home/home_card.h"

#include <QList>

#include <memory>

class QLabel;
class QPushButton;
class QSlider;

namespace tallowin {

class GlyphLabel;
class Switch;
class TimerHandle;

// How often the link proves it is alive: one chip per choice.
class HomeCheckInCard : public HomeCard {
    Q_OBJECT
public:
    explicit HomeCheckInCard(QWidget *parent = nullptr);
    void refresh(const HomeView &view) override;

    static const QList<int> &choices();
    // "15s", "1m", ...
    static QString label(int seconds);

Q_SIGNALS:
    void chosen(int seconds);

private:
    QList<QPushButton *> _chips;
};

// Light, dark or following the system.
class HomeAppearanceCard : public HomeCard {
    Q_OBJECT
public:
    explicit HomeAppearanceCard(QWidget *parent = nullptr);
    void refresh(const HomeView &view) override;

Q_SIGNALS:
    void chosen(ThemeMode mode);

private:
    QList<QPushButton *> _chips;
};

// This device's local overrides: volume, outputs, mute.
class HomeOverridesCard : public HomeCard {
    Q_OBJECT
public:
    explicit HomeOverridesCard(QWidget *parent = nullptr);
    ~HomeOverridesCard() override;
    void refresh(const HomeView &view) override;

    // Keys and the wheel move the volume in steps: it is stored once this long after the last.
    static constexpr qint64 kVolumeSettleMs = 500;

    QString volumeText() const;
    // "30m", "2h", ...
    static QString muteLabel(int minutes);

Q_SIGNALS:
    // A finished change, to be stored.
    void changed(const DeviceSettings &settings);
    // A volume being dragged or stepped: shown, not stored yet.
    void dragged(const DeviceSettings &settings);

private:
    void _volumeStep(int position);
    void _emitChanged(const DeviceSettings &settings);

    DeviceSettings _current;
    std::unique_ptr<TimerHandle> _volumeSettle;
    GlyphLabel *_speaker;
    QSlider *_volume;
    QLabel *_percent;
    Switch *_sound;
    Switch *_visual;
    QList<QPushButton *> _muteFor;
    QPushButton *_unmute;
};

// What a desktop can and cannot promise.
class HomeDesktopCard : public HomeCard {
    Q_OBJECT
public:
    explicit HomeDesktopCard(QWidget *parent = nullptr);
    void refresh(const HomeView &view) override;

    // The "Start at login" switch shows this (off while unknown).
    void setStartAtLogin(bool on);
    Switch *startAtLoginSwitch() const { return _startAtLogin; }

Q_SIGNALS:
    void startAtLoginToggled(bool on);

private:
    GlyphLabel *_info;
    QLabel *_warning;
    Switch *_startAtLogin;
};

} // namespace tallowin
