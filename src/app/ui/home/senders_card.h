#pragma once

#include "models/sender.h"
#include "store/store.h"
#include "ui/home/home_card.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPushButton>

#include <optional>

class QLabel;

namespace tallowin {

class ClampedLabel;
class GlyphLabel;
class MessageBar;
class Spinner;

// The filled "Ring" button; while its sender rings a spinner takes the bell's place.
class RingButton : public QPushButton {
    Q_OBJECT
public:
    explicit RingButton(QWidget *parent = nullptr);
    void setRinging(bool ringing, const AppColors &colors);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    GlyphLabel *_bell;
    Spinner *_spinner;
    QLabel *_label;
};

// One sender: the name, a line about it, Edit and Ring.
class SenderRow : public QWidget {
    Q_OBJECT
public:
    explicit SenderRow(QWidget *parent = nullptr);
    void setSender(const Sender &sender, bool ringing, const AppColors &colors);

    QString id() const { return _sender ? _sender->id() : QString(); }
    QString name() const;
    // The second line in full (before any ellipsis).
    QString detail() const;

    // The second line: when it was last rung, else the default message, else the URL's host.
    static QString detailFor(const Sender &sender);

Q_SIGNALS:
    void edit(const tallowin::Sender &sender);
    void ring(const tallowin::Sender &sender);

private:
    std::optional<Sender> _sender;
    QLabel *_name;
    ClampedLabel *_detail;
    QPushButton *_edit;
    RingButton *_ring;
};

// The people this user can ring, each with a Ring button; adds and edits them through the
// sender sheet. Results of ringing show on the screen's message bar.
class SendersCard : public HomeCard {
    Q_OBJECT
public:
    SendersCard(Store store, MessageBar *messages, QWidget *parent = nullptr);

    void refresh(const HomeView &view) override;
    // The same from the store alone.
    void rebuild();

    // Empty when hidden.
    QString emptyLine() const;
    // The rows shown now, in stored order.
    QList<SenderRow *> rows() const;
    const std::optional<QString> &ringingId() const { return _ringingId; }

    QCoro::Task<void> _addSender();
    QCoro::Task<void> _editSender(Sender sender);
    QCoro::Task<void> _removeSender(Sender sender);
    QCoro::Task<void> _ring(Sender sender);

    static constexpr qint64 kRangShownMs = 3000;
    static constexpr qint64 kFailureShownMs = 6000;

protected:
    void changeEvent(QEvent *event) override;

private:
    void _show(const QList<Sender> &senders, const AppColors &colors);
    // False when the list could not be stored (and the reason logged).
    static QCoro::Task<bool> _saveSenders(Store store, QList<Sender> senders);
    void _afterSave(bool saved);

    Store _store;
    MessageBar *_messages;
    QPushButton *_add;
    QLabel *_empty;
    QVBoxLayout *_rowsLayout;
    QList<SenderRow *> _rows;
    std::optional<QString> _ringingId;
};

} // namespace tallowin
