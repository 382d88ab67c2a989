#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace tallowin {

class TimerHandle;

// A brief message floating at the bottom of its parent; it goes away by itself after a few
// seconds (on the app's clock), or stays until the user answers it.
class MessageBar : public QWidget {
    Q_OBJECT
public:
    struct Action {
        QString label;
        std::function<void()> run;
    };

    explicit MessageBar(QWidget *parent);
    ~MessageBar() override;

    void show(const QString &text);
    // shownMs 0 keeps the message until the user presses its action or dismisses it. A danger
    // message has the theme's danger colour as background.
    void show(const QString &text, qint64 shownMs, bool danger,
              std::optional<Action> action = std::nullopt);
    // A change the user made did not reach the disk: said in the danger colour.
    void showCouldNotSave();
    static QString couldNotSaveText();
    QString text() const;
    bool isDanger() const { return _danger; }
    // Shown with no time limit: it goes only when the user answers or dismisses it.
    bool staysUntilAnswered() const { return _stays; }

    static constexpr qint64 kShownMs = 4000;
    static constexpr qint64 kFailureShownMs = 6000;

Q_SIGNALS:
    // A message was put up (also one replacing the message shown).
    void shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _place();
    void _paintColours();

    QLabel *_label;
    // Visible only while the message has an action.
    QPushButton *_action;
    QToolButton *_dismiss;
    std::function<void()> _run;
    bool _danger = false;
    bool _stays = false;
    std::unique_ptr<TimerHandle> _hideTimer;
};

} // namespace tallowin
