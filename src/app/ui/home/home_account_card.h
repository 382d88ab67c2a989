#pragma once

#include "ui/home/home_card.h"

class QLabel;
class QPushButton;

namespace tallowin {

// Where this device is paired, and the way to unpair it.
class HomeAccountCard : public HomeCard {
    Q_OBJECT
public:
    explicit HomeAccountCard(QWidget *parent = nullptr);
    void refresh(const HomeView &view) override;

    QString server() const;
    QString deviceId() const;
    QPushButton *unpairButton() const { return _unpair; }

Q_SIGNALS:
    void unpair();

private:
    // A label in capitals over a value the user can select and copy.
    QLabel *_accountFact(const QString &label, bool monospaced);

    QLabel *_server;
    QLabel *_deviceId;
    QPushButton *_unpair;
};

} // namespace tallowin
