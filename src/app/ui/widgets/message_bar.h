#pragma once

#include <QWidget>

#include <memory>

class QLabel;

namespace tallowin {

class TimerHandle;

// A brief message floating at the bottom of its parent; it goes away by itself after a few
// seconds (on the app's clock).
class MessageBar : public QWidget {
    Q_OBJECT
public:
    explicit MessageBar(QWidget *parent);
    ~MessageBar() override;

    void show(const QString &text);
    QString text() const;

    static constexpr qint64 kShownMs = 4000;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _place();

    QLabel *_label;
    std::unique_ptr<TimerHandle> _hideTimer;
};

} // namespace tallowin
