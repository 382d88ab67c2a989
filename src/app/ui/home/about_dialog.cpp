/*
 * Builds a modal window that shows the program's version, the preference file and log locations,
 * and a button that puts a diagnostics report on the clipboard. The constructor lays everything
 * out once, using _fact for each captioned value. A click on the copy button starts the coroutine
 * _copyDiagnostics, which gathers the data, writes the clipboard, reveals the status note and
 * emits copied with the same text. note() reads that status back.
 */
#include "ui/home/about_dialog.h"

#include "core/async.h"
#include "ui/home/diagnostics.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

AboutDialog::AboutDialog(Store store, LinkStatus link, QStringList readiness, QWidget *parent)
    : QDialog(parent), _store(std::move(store)), _link(std::move(link)),
      _readiness(std::move(readiness))
{
    setWindowTitle(u"About Tallowin"_s);
    setAccessibleName(u"About Tallowin"_s);
    setModal(true);
    auto column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 20, 16);
    column->setSpacing(12);

    auto title = new QLabel(u"Tallowin"_s);
    title->setProperty("role", u"title"_s);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    column->addWidget(title);
    auto version = new QLabel(u"Version "_s + appVersion());
    version->setProperty("role", u"muted"_s);
    column->addWidget(version);

    column->addSpacing(4);
    column->addWidget(_fact(u"Preference file"_s, _store.location(), true));
    column->addWidget(_fact(u"Log"_s, logLocation(), false));

    auto explain = new QLabel(u"Diagnostics name this computer's desktop, the link's state and the "
                              "notification server. They never include the device's token, a "
                              "trigger URL or a pairing code."_s);
    explain->setWordWrap(true);
    explain->setProperty("role", u"muted"_s);
    column->addSpacing(4);
    column->addWidget(explain);

    // Hidden explicitly, so that showing the dialog does not show an empty line; the first
    // finished copy reveals it.
    _note = new QLabel;
    _note->setProperty("role", u"muted"_s);
    _note->setAccessibleName(u"Copy status"_s);
    _note->hide();
    column->addWidget(_note);

    auto buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _copy = new QPushButton(u"Copy diagnostics"_s);
    _copy->setAccessibleName(u"Copy diagnostics"_s);
    _copy->setAccessibleDescription(u"Puts a report of this computer's set-up on the clipboard"_s);
    _copy->setCursor(Qt::PointingHandCursor);
    // With auto-default off on both buttons, Return pressed in one of the selectable texts does
    // not click either of them.
    _copy->setAutoDefault(false);
    _close = new QPushButton(u"Close"_s);
    _close->setProperty("role", u"text"_s);
    _close->setAccessibleName(u"Close"_s);
    _close->setCursor(Qt::PointingHandCursor);
    _close->setAutoDefault(false);
    buttons->addWidget(_copy);
    buttons->addStretch();
    buttons->addWidget(_close);
    column->addSpacing(4);
    column->addLayout(buttons);

    // A clicked slot cannot await, so the task runs detached, with a prefix for reporting its
    // failure.
    connect(_copy, &QPushButton::clicked, this,
            [this] { runDetached(_copyDiagnostics(), u"could not copy the diagnostics: "_s); });
    connect(_close, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(420);
    setMaximumWidth(560);
    _copy->setFocus(Qt::OtherFocusReason);
}

// Returns a box without a parent; the caller's layout takes ownership of it when it is added.
QWidget *AboutDialog::_fact(const QString &label, const QString &value, bool monospaced)
{
    auto box = new QWidget;
    auto column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto caption = new QLabel(label.toUpper());
    caption->setProperty("role", u"muted"_s);
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    small.setLetterSpacing(QFont::PercentageSpacing, 106);
    caption->setFont(small);
    column->addWidget(caption);
    auto text = new QLabel(value);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Must follow the interaction flags, because setting those changes the focus policy too.
    // Strong focus lets Tab reach the text.
    text->setFocusPolicy(Qt::StrongFocus);
    text->setAccessibleName(label + u": "_s + value);
    if (monospaced) {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Sized from the label, not from the system's fixed font: a 10 pt label gives 9.5 pt.
        mono.setPointSizeF(text->font().pointSizeF() * 0.95);
        text->setFont(mono);
    }
    column->addWidget(text);
    return box;
}

QString AboutDialog::note() const
{
    // Asks about visibility relative to the dialog, so the answer does not depend on the dialog
    // itself being on screen.
    return _note->isVisibleTo(this) ? _note->text() : QString();
}

QCoro::Task<void> AboutDialog::_copyDiagnostics()
{
    // The dialog may be destroyed during the await. The report is therefore built from locals, and
    // members are used again only after the check of self.
    QPointer<AboutDialog> self(this);
    // Blocks a second copy while this one runs. Disabling also drops the button's keyboard focus,
    // which is why it is set again at the end.
    _copy->setEnabled(false);
    Store store = _store;
    const Diagnostics diagnostics = co_await collectDiagnostics(store, _link, _readiness);
    const QString text = diagnosticsText(diagnostics, storedSecrets(store));
    if (!self)
        co_return;
    QGuiApplication::clipboard()->setText(text);
    _note->setText(u"Diagnostics copied to the clipboard."_s);
    _note->show();
    _copy->setEnabled(true);
    _copy->setFocus(Qt::OtherFocusReason);
    Q_EMIT copied(text);
}

} // namespace tallowin
