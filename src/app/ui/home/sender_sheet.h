#pragma once

#include "models/sender.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVariantAnimation;

namespace tallowin {

// Adds or edits one sender: a sheet that rises from the bottom of the window and covers the rest
// of it with a scrim. Clicking the scrim, dragging the sheet down or Escape closes it returning
// nothing.
class SenderSheet : public QWidget {
    Q_OBJECT
public:
    // Opens a sheet over `window` and waits until it closes: the new or changed sender, or none.
    // Returns none as well when the window goes away first.
    static QCoro::Task<std::optional<Sender>> ask(QWidget *window, std::optional<Sender> sender);

    SenderSheet(QWidget *window, std::optional<Sender> sender);

    QString title() const;
    // Empty when no error shows.
    QString errorText() const;

    // Checks the fields; closes with the sender, or shows why not.
    void _save();
    // Closes returning nothing.
    void dismiss();

    // An id for a new sender: microseconds since the epoch in base 36.
    static QString newId();

    static constexpr int kMaxWidth = 560;
    static constexpr int kDragToClose = 90;

Q_SIGNALS:
    void finished(std::optional<tallowin::Sender> result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _close(std::optional<Sender> result);
    void _place(int offset);
    void _paintColours();
    void _keepFocusInside(QWidget *now);

    std::optional<Sender> _sender;
    QFrame *_panel;
    QWidget *_content;
    QLabel *_titleLabel;
    QLineEdit *_name;
    QLineEdit *_url;
    QLineEdit *_title;
    QLineEdit *_body;
    QFrame *_warning;
    QLabel *_error;
    QPushButton *_cancelButton;
    QPushButton *_saveButton;
    QVariantAnimation *_rise;
    int _offset = 0;
    std::optional<int> _dragFrom;
    bool _closed = false;
};

} // namespace tallowin
