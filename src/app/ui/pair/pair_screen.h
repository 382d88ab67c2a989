#pragma once

#include "store/store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QValidator>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace tallowin {

class Spinner;

// Shows every edit of a field in upper case, leaving the cursor where the edit put it.
class UpperCaseFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

// The screen shown until this computer is paired: server address, device name and the one-time
// pairing code from the web console. A successful pairing is stored and handed to `paired`, which
// returns once the app has switched over to the home screen.
class PairScreen : public QWidget {
    Q_OBJECT
public:
    using PairedCallback = std::function<QCoro::Task<void>()>;

    PairScreen(Store store, PairedCallback paired, QWidget *parent = nullptr);

    // The name suggested for this computer: "Mac" on macOS, elsewhere the host name ("Linux" when
    // the system reports none).
    static QString defaultDeviceName();

    bool isBusy() const { return _busy; }
    QString error() const { return _error; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Starts an attempt unless one is under way (the button, Return in the code field).
    void _submit();
    // One pairing attempt; failures end up as the error text, never with the caller.
    QCoro::Task<void> _pair();
    void refresh();

    Store _store;
    PairedCallback _paired;
    bool _busy = false;
    QString _error;
    bool _focused = false;

    QLineEdit *_serverController;
    QLineEdit *_nameController;
    QLineEdit *_codeField;
    QFrame *_errorBox;
    QLabel *_errorLabel;
    QPushButton *_pairButton;
    Spinner *_spinner;
    QScrollArea *_scroll;
};

} // namespace tallowin
