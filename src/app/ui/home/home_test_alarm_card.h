#pragma once

#include "ui/home/home_card.h"

#include <QList>
#include <QStringList>

#include <optional>

class QLabel;
class QPushButton;

namespace tallowin {

class FlowLayout;

// "Ring a test alarm": rings this computer the way an alert would, with a chime the user picks
// (the first cached chime unless they pick another, the built-in sound when none is cached).
class HomeTestAlarmCard : public HomeCard {
    Q_OBJECT
public:
    explicit HomeTestAlarmCard(QWidget *parent = nullptr);
    void refresh(const HomeView &view) override;

    // The slug the next test rings with; empty for the built-in sound.
    QString chosenChime() const;
    // The chooser's labels, in order.
    QStringList choices() const;
    void choose(const QString &slug);
    QPushButton *ringButton() const { return _ring; }
    // Why the button is unavailable, or empty.
    QString note() const;

    static const QString builtinLabel;

Q_SIGNALS:
    // Ring a test alarm with that chime (empty: the built-in sound).
    void ring(const QString &chimeSlug);

private:
    struct Choice {
        QString slug;
        QString label;
    };
    void _showChoices();

    QList<Choice> _choices;
    std::optional<QString> _picked;
    FlowLayout *_chipRow;
    QList<QPushButton *> _chips;
    QPushButton *_ring;
    QLabel *_note;
};

} // namespace tallowin
