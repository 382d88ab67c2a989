#pragma once

#include "models/link_status.h"
#include "store/store.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;

namespace tallowin {

// The program's version, where its preference file and its log are, and "Copy diagnostics",
// which puts a report for a bug or a support question on the clipboard.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(Store store, LinkStatus link, QStringList readiness, QWidget *parent = nullptr);

    QPushButton *copyButton() const { return _copy; }
    QPushButton *closeButton() const { return _close; }
    // The line under the buttons once the report was copied (or could not be).
    QString note() const;

Q_SIGNALS:
    // The text put on the clipboard.
    void copied(const QString &text);

private:
    QCoro::Task<void> _copyDiagnostics();
    QWidget *_fact(const QString &label, const QString &value, bool monospaced);

    Store _store;
    LinkStatus _link;
    QStringList _readiness;
    QPushButton *_copy;
    QPushButton *_close;
    QLabel *_note;
};

} // namespace tallowin
