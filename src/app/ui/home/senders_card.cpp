/*
 * Lists the stored senders in rows and carries out adding, editing, removing and ringing as
 * coroutines. A click in a row becomes a signal that carries its sender, and the card starts the
 * matching coroutine. That coroutine works on a list read from the store after the sheet or the
 * network has answered, saves it and redraws the rows from the store. The one thing a row shows
 * that is not stored is the spinner, which follows `_ringingId`. The card may be destroyed during
 * a wait, so the coroutines keep a guarded pointer and check it before touching members again.
 */
#include "ui/home/senders_card.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/failure.h"
#include "core/log.h"
#include "link/sender_client.h"
#include "ui/home/sender_sheet.h"
#include "ui/theme.h"
#include "ui/widgets/clamped_label.h"
#include "ui/widgets/glyph.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/spinner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

// The button's own text stays empty: bell, spinner and label are child widgets in a layout,
// centred by a stretch on each side.
RingButton::RingButton(QWidget *parent) : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    auto row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 16, 0);
    row->setSpacing(6);
    _bell = new GlyphLabel(Glyph::bell, 16);
    _spinner = new Spinner(nullptr, 14);
    _spinner->hide();
    _label = new QLabel(u"Ring"_s);
    QFont bold = _label->font();
    bold.setWeight(QFont::DemiBold);
    _label->setFont(bold);
    row->addStretch();
    for (QWidget *w : std::initializer_list<QWidget *>{_bell, _spinner, _label}) {
        // Mouse input passes through the children, so a press on the bell or the text lands on the
        // button itself.
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(w, 0, Qt::AlignVCenter);
    }
    row->addStretch();
    setAccessibleName(u"Ring"_s);
}

// Bell and spinner swap places, and the button is disabled for as long as the spinner shows, so a
// second click cannot start the same ring again.
void RingButton::setRinging(bool ringing, const AppColors &c)
{
    _bell->setVisible(!ringing);
    _spinner->setVisible(ringing);
    setEnabled(!ringing);
    const QColor ink = ringing ? c.muted : c.onAccent;
    _bell->setColor(ink);
    _spinner->setColor(ink);
    QPalette p = _label->palette();
    p.setColor(QPalette::WindowText, ink);
    _label->setPalette(p);
    // A style sheet takes precedence over the palette, so both are given the same ink; the
    // transparent background lets the button's fill show behind the text.
    _label->setStyleSheet(u"color: %1; background: transparent;"_s.arg(ink.name()));
}

// QPushButton would measure its own empty text, so the size comes from the layout inside. The
// height is at least 36: contents 18 high give max(36, 34) = 36, contents 24 high give 40.
QSize RingButton::sizeHint() const
{
    const QSize inner = layout()->sizeHint();
    return {inner.width() + 4, std::max(36, inner.height() + 16)};
}

SenderRow::SenderRow(QWidget *parent) : QWidget(parent)
{
    auto row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(8);
    auto texts = new QVBoxLayout;
    texts->setSpacing(2);
    _name = new QLabel;
    // Names are free text, so one that contains markup is shown as typed.
    _name->setTextFormat(Qt::PlainText);
    QFont bold = _name->font();
    bold.setWeight(QFont::DemiBold);
    _name->setFont(bold);
    texts->addWidget(_name);
    _detail = new ClampedLabel(1);
    texts->addWidget(_detail);
    row->addLayout(texts, 1);

    _edit = new QPushButton;
    _edit->setProperty("role", u"icon"_s);
    _edit->setToolTip(u"Edit"_s);
    _edit->setIconSize(QSize(18, 18));
    _edit->setCursor(Qt::PointingHandCursor);
    connect(_edit, &QPushButton::clicked, this, [this] {
        // Until the first setSender there is no sender to report, and a click does nothing.
        if (_sender)
            Q_EMIT edit(*_sender);
    });
    row->addWidget(_edit, 0, Qt::AlignVCenter);
    _ring = new RingButton;
    connect(_ring, &QPushButton::clicked, this, [this] {
        if (_sender)
            Q_EMIT ring(*_sender);
    });
    row->addWidget(_ring, 0, Qt::AlignVCenter);
}

// The first value present wins: a sender that has been rung shows the time even if it also has a
// title, and the host appears only when both are missing.
QString SenderRow::detailFor(const Sender &sender)
{
    if (sender.lastSentAtMs())
        return u"last rung "_s + HomeCard::_when(*sender.lastSentAtMs());
    if (sender.title())
        return *sender.title();
    // Only the host: the rest of the URL is the credential.
    return QUrl(sender.url()).host();
}

// Rows are reused for different senders, so everything that depends on the sender or the colours
// is set again here, including the accessible names that tell one row's buttons from another's.
void SenderRow::setSender(const Sender &sender, bool ringing, const AppColors &c)
{
    _sender = sender;
    _name->setText(sender.name());
    _detail->setText(detailFor(sender));
    _detail->setColor(c.muted);
    _edit->setIcon(glyphIcon(Glyph::pencil, c.text));
    _edit->setAccessibleName(u"Edit "_s + sender.name());
    _ring->setRinging(ringing, c);
    _ring->setAccessibleName(u"Ring "_s + sender.name());
    setAccessibleName(sender.name());
}

QString SenderRow::name() const
{
    return _name->text();
}

QString SenderRow::detail() const
{
    return _detail->text();
}

SendersCard::SendersCard(Store store, MessageBar *messages, QWidget *parent)
    : HomeCard(parent), _store(std::move(store)), _messages(messages)
{
    auto header = new QHBoxLayout;
    header->setSpacing(8);
    // The header goes into the body before the title is made, so that it sits on top and the title
    // is the body's last item when it is taken out below.
    _body->addLayout(header);
    // The section title adds itself to the body; move it into the header beside the button.
    _sectionTitle(u"Senders"_s,
                  u"Shared alarms \u2014 people you can ring. Their alarm goes off, not yours."_s);
    // A layout is its own layout item: taken out, it moves as it is.
    QLayout *title = _body->takeAt(_body->count() - 1)->layout();
    // addLayout refuses a layout that still has a parent.
    title->setParent(nullptr);
    header->addLayout(title, 1);
    _add = new QPushButton;
    _add->setProperty("role", u"icon"_s);
    _add->setToolTip(u"Add a sender"_s);
    _add->setAccessibleName(u"Add a sender"_s);
    _add->setIconSize(QSize(20, 20));
    _add->setCursor(Qt::PointingHandCursor);
    connect(_add, &QPushButton::clicked, this,
            [this] { runDetached(_addSender(), u"could not add a sender: "_s); });
    header->addWidget(_add, 0, Qt::AlignTop);

    _empty = _text(u"Nobody yet. Ask someone to share one of their trigger URLs and add it here."_s,
                   "muted");
    _body->addWidget(_empty);
    _rowsLayout = new QVBoxLayout;
    _rowsLayout->setSpacing(0);
    _body->addLayout(_rowsLayout);
    // Comes last because _show uses the add button, the empty line and the rows layout created
    // above.
    rebuild();
}

// Draws from the store and colours in the view, where rebuild uses the card's own store and the
// current theme.
void SendersCard::refresh(const HomeView &view)
{
    _show(view.store.senders(), view.colors);
}

void SendersCard::rebuild()
{
    _show(_store.senders(), AppTheme::c(this));
}

void SendersCard::_show(const QList<Sender> &senders, const AppColors &colors)
{
    _add->setIcon(glyphIcon(Glyph::plus, colors.text));
    const int count = int(senders.size());
    _empty->setVisible(count == 0);
    // Rows are made once and reused; a row beyond the list is hidden, with its divider.
    while (_rows.size() < count) {
        // A divider is put before every row but the first, so the layout alternates: row 0,
        // divider, row 1, divider, row 2.
        if (!_rows.isEmpty()) {
            auto divider = new QFrame;
            divider->setProperty("role", u"divider"_s);
            _rowsLayout->addWidget(divider);
        }
        auto row = new SenderRow;
        connect(row, &SenderRow::edit, this, [this](const Sender &sender) {
            runDetached(_editSender(sender), u"could not edit a sender: "_s);
        });
        connect(row, &SenderRow::ring, this, [this](const Sender &sender) {
            runDetached(_ring(sender), u"could not ring a sender: "_s);
        });
        _rowsLayout->addWidget(row);
        _rows << row;
    }
    for (int i = 0; i < _rowsLayout->count(); ++i) {
        // Rows sit at even positions and dividers at odd ones, so (i + 1) / 2 is the index of the
        // row below the divider. With two senders left of three, the divider at 1 gives 1 < 2 and
        // shows, while the one at 3 gives 2 < 2 and hides.
        if (auto w = _rowsLayout->itemAt(i)->widget(); w && !qobject_cast<SenderRow *>(w))
            w->setVisible((i + 1) / 2 < count);
    }
    // Rows are matched to senders by position, the spinner by id, so it stays with its sender when
    // the list shifts. An empty `_ringingId` equals no id.
    for (int i = 0; i < _rows.size(); ++i) {
        _rows[i]->setVisible(i < count);
        if (i < count)
            _rows[i]->setSender(senders[i], _ringingId == senders[i].id(), colors);
    }
}

void SendersCard::changeEvent(QEvent *event)
{
    // A new look repaints the icons, which are drawn in the look's colours.
    if (event->type() == QEvent::PaletteChange)
        rebuild();
    HomeCard::changeEvent(event);
}

QString SendersCard::emptyLine() const
{
    // isVisibleTo ignores whether the card itself is on screen, so the answer is also right before
    // the window is shown.
    return _empty->isVisibleTo(this) ? _empty->text() : QString();
}

QList<SenderRow *> SendersCard::rows() const
{
    QList<SenderRow *> out;
    for (auto row : _rows) {
        if (row->isVisibleTo(this))
            out << row;
    }
    return out;
}

QCoro::Task<void> SendersCard::_addSender()
{
    QPointer<SendersCard> self(this);
    // Copied into the coroutine, because the card and its members may be gone once the sheet
    // closes. window() below is still safe to call, as it runs before the wait.
    Store store = _store;
    const std::optional<Sender> added = co_await SenderSheet::ask(window(), std::nullopt);
    if (!added)
        co_return;
    // Read only now, so that changes stored while the sheet was open are not overwritten by an
    // older list.
    QList<Sender> senders = store.senders();
    senders.append(*added);
    const bool saved = co_await _saveSenders(store, senders);
    if (self)
        self->_afterSave(saved);
}

// The sender is taken by value: a rebuild during the wait may give the row that sent it another
// sender.
QCoro::Task<void> SendersCard::_editSender(Sender sender)
{
    QPointer<SendersCard> self(this);
    Store store = _store;
    const std::optional<Sender> edited = co_await SenderSheet::ask(window(), sender);
    if (!edited)
        co_return;
    QList<Sender> senders = store.senders();
    for (Sender &s : senders) {
        // The entry is found by id, since its position may have changed meanwhile; if it has been
        // removed, the list is saved as it stands and the edit does not bring it back.
        if (s.id() == edited->id())
            s = *edited;
    }
    const bool saved = co_await _saveSenders(store, senders);
    if (self)
        self->_afterSave(saved);
}

QCoro::Task<void> SendersCard::_removeSender(Sender sender)
{
    QPointer<SendersCard> self(this);
    Store store = _store;
    QList<Sender> senders = store.senders();
    senders.removeIf([&sender](const Sender &s) { return s.id() == sender.id(); });
    const bool saved = co_await _saveSenders(store, senders);
    if (self)
        self->_afterSave(saved);
}

// Static, with the store and the list by value, so a save runs to its end even if the card is
// destroyed meanwhile. A std::exception is logged and turned into false, so callers need no
// handler for it.
QCoro::Task<bool> SendersCard::_saveSenders(Store store, QList<Sender> senders)
{
    try {
        co_await store.saveSenders(senders);
    } catch (const std::exception &error) {
        logLine(u"could not save the senders: "_s + errorText(error));
        co_return false;
    }
    co_return true;
}

void SendersCard::_afterSave(bool saved)
{
    // Redraws from the store even after a failed save, so the rows show what it holds rather than
    // the attempted change.
    rebuild();
    if (!saved)
        _messages->showCouldNotSave();
}

QCoro::Task<void> SendersCard::_ring(Sender sender)
{
    QPointer<SendersCard> self(this);
    Store store = _store;
    // Set before the wait, so the rebuild shows the spinner while the request runs.
    _ringingId = sender.id();
    rebuild();

    // Each ring has an HTTP client of its own, released when the ring ends.
    const auto http = std::make_unique<QNetworkAccessManager>();
    // Declared after the manager it uses, so it is destroyed before it on every way out.
    SenderClient client(http.get());
    const SendResult result = co_await client.ring(sender);
    if (!self)
        co_return;
    // Only the id is cleared here; the row loses its spinner at the next rebuild, normally the one
    // after the save.
    self->_ringingId.reset();
    bool saved = true;
    if (result.outcome() == SendOutcome::rang) {
        QList<Sender> senders = store.senders();
        const qint64 now = Clock::instance().nowMs();
        for (Sender &s : senders) {
            // Only the time is new. The other fields come from the stored entry, not from
            // `sender`, so an edit made during the ring survives.
            if (s.id() == sender.id())
                s = Sender(s.id(), s.name(), s.url(), s.title(), s.body(), now);
        }
        saved = co_await _saveSenders(store, senders);
        // The save was another wait, so the card has to be checked again.
        if (!self)
            co_return;
    }
    self->rebuild();

    switch (result.outcome()) {
    case SendOutcome::rang:
        if (saved) {
            self->_messages->show(result.message(), kRangShownMs, false);
        } else {
            // It rang; only the time of it was not kept.
            self->_messages->show(result.message() + u' ' + MessageBar::couldNotSaveText(),
                                  kFailureShownMs, true);
        }
        break;
    case SendOutcome::revoked: {
        // Stays until the user removes the sender or dismisses the message.
        QPointer<SendersCard> card = self;
        // The action may run long after this coroutine has ended, so it holds a guarded pointer to
        // the card and its own copy of the sender.
        self->_messages->show(result.message(), 0, true,
                              MessageBar::Action{u"Remove"_s, [card, sender] {
                                                     if (card)
                                                         runDetached(card->_removeSender(sender),
                                                                     u"could not remove a "
                                                                     u"sender: "_s);
                                                 }});
        break;
    }
    // Every other outcome leaves the stored list alone and only shows its message for a while.
    default:
        self->_messages->show(result.message(), kFailureShownMs, true);
        break;
    }
}

} // namespace tallowin
