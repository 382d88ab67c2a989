#pragma once

#include "models/readiness.h"
#include "ui/home/home_card.h"

#include <QList>

class QLabel;

namespace tallowin {

class ReadinessMonitor;

// "Ready to ring", or what stands between an alert and the person, one row per obstacle, most
// serious first, each saying what to do. It watches only while it is shown.
class HomeReadinessCard : public HomeCard {
    Q_OBJECT
public:
    explicit HomeReadinessCard(QWidget *parent = nullptr);
    ~HomeReadinessCard() override;

    void refresh(const HomeView &view) override;

    ReadinessMonitor &monitor() const { return *_monitor; }
    // What shows now.
    QList<ReadinessRow> rows() const { return _shown; }
    QString title() const;
    // The row widget for a key, or nullptr (tests, screen readers' view of it).
    QWidget *rowWidget(const QString &key) const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _render();

    ReadinessMonitor *_monitor;
    QWidget *_mark;
    QLabel *_title;
    QLabel *_explanation;
    QWidget *_rowsBox;
    // Made as needed and kept: a refresh updates them in place.
    QList<QWidget *> _rowWidgets;
    QList<ReadinessRow> _shown;
};

} // namespace tallowin
