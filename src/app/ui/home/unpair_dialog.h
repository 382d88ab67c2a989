#pragma once

#include <QDialog>

class QPushButton;

namespace tallowin {

// Asks before this device forgets its pairing. Accepted means unpair; anything else means keep.
class UnpairDialog : public QDialog {
    Q_OBJECT
public:
    explicit UnpairDialog(QWidget *parent = nullptr);

private:
    QPushButton *_cancel;
    QPushButton *_unpair;
};

} // namespace tallowin
