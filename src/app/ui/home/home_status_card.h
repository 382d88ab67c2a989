#pragma once

#include "ui/home/home_card.h"

class QLabel;

namespace tallowin {

class Pill;
class StatusDot;

// The live link's state: what it means for arriving alerts, the mute, errors and two figures.
class HomeStatusCard : public HomeCard {
    Q_OBJECT
public:
    explicit HomeStatusCard(QWidget *parent = nullptr);

    void refresh(const HomeView &view) override;

    QString label() const;
    QString explanation() const;
    // Empty when no error shows.
    QString error() const;
    // Empty when not muted.
    QString mutedPill() const;
    QColor dotColor() const;
    QString device() const;
    QString eventsSeen() const;

private:
    StatusDot *_dot;
    QLabel *_label;
    Pill *_muted;
    QLabel *_explanation;
    QLabel *_error;
    QLabel *_device;
    QLabel *_events;
};

} // namespace tallowin
