#pragma once

#include "models/alert_record.h"
#include "ui/home/home_card.h"

#include <QList>
#include <QStringList>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace tallowin {

class ClampedLabel;
class Pill;

// One alert of the history: what it was, when, how it rang, and its acknowledgement.
class HomeAlertRow : public QWidget {
    Q_OBJECT
public:
    explicit HomeAlertRow(QWidget *parent = nullptr);
    void setRecord(const AlertRecord &record, const AppColors &colors);

    QString id() const { return _record ? _record->id() : QString(); }
    QString title() const;
    QString body() const;
    QString detail() const;
    // The pills shown, left to right.
    QStringList pills() const;

Q_SIGNALS:
    void acknowledge(const AlertRecord &record);

private:
    std::optional<AlertRecord> _record;
    QLabel *_title;
    ClampedLabel *_body;
    QLabel *_detail;
    // Visible only while the record waits for an acknowledgement.
    QPushButton *_acknowledge;
    Pill *_statePill;
    Pill *_outcomePill;
};

// The alerts this device handled, newest first.
class HomeAlertsCard : public HomeCard {
    Q_OBJECT
public:
    explicit HomeAlertsCard(QWidget *parent = nullptr);
    void refresh(const HomeView &view) override;

    static constexpr int kRowsShown = 8;

    QString explanation() const;
    // The rows shown now.
    QList<HomeAlertRow *> rows() const;
    // Empty when hidden.
    QString emptyLine() const;
    QString olderLine() const;

Q_SIGNALS:
    void acknowledge(const AlertRecord &record);
    void clear();

private:
    QLabel *_explanation;
    QLabel *_empty;
    QVBoxLayout *_rowsLayout;
    QList<HomeAlertRow *> _rows;
    QLabel *_older;
    QLabel *_note;
    QPushButton *_clear;
};

} // namespace tallowin
