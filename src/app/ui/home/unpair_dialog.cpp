/*
 * Builds a modal question with two buttons and gives the answer only as the dialog's result; the
 * unpairing itself is left to the caller. Cancel rejects and Unpair accepts, and Escape or closing
 * the window also rejects, as in any QDialog.
 */
#include "ui/home/unpair_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

UnpairDialog::UnpairDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(u"Unpair this device?"_s);
    setAccessibleName(u"Unpair this device?"_s);
    setModal(true);
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 20, 16);
    column->setSpacing(12);
    auto title = new QLabel(u"Unpair this device?"_s);
    title->setProperty("role", u"title"_s);
    QFont f = title->font();
    // Scaled from the current font, so the title follows the user's text size: 10 points become
    // 13.
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    column->addWidget(title);
    auto text =
        new QLabel(u"It will stop receiving alerts until you pair it again with a new code."_s);
    text->setWordWrap(true);
    text->setProperty("role", u"muted"_s);
    column->addWidget(text);
    column->addSpacing(8);
    auto buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    _cancel = new QPushButton(u"Cancel"_s);
    _cancel->setProperty("role", u"text"_s);
    // Keeping the pairing is the safe answer: Return keeps it, whichever button has the focus;
    // unpairing takes a click or Space on "Unpair" itself.
    _cancel->setAutoDefault(false);
    _cancel->setDefault(true);
    _unpair = new QPushButton(u"Unpair"_s);
    _unpair->setProperty("role", u"text"_s);
    _unpair->setProperty("tone", u"danger"_s);
    // Push buttons in a dialog are auto-default unless told otherwise, and would take over Return
    // on getting the focus.
    _unpair->setAutoDefault(false);
    buttons->addWidget(_cancel);
    buttons->addWidget(_unpair);
    column->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_unpair, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(380);
    setMaximumWidth(460);
    // With the focus on Cancel from the start, Space pressed right after opening keeps the pairing
    // too.
    _cancel->setFocus(Qt::OtherFocusReason);
}

} // namespace tallowin
