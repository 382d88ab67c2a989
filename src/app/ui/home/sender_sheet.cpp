/*
 * Shows a form over the window for adding or editing a sender and hands back the answer. ask()
 * creates the sheet and waits for finished(), which _close() emits once, with a sender from
 * _save() or with nothing from dismiss(). The position of the panel comes from one number, its
 * offset below the resting place: the opening animation, dragging and window resizes all go
 * through _place(). While open, the sheet filters the window's and the panel's events and pulls
 * back keyboard focus that strays beneath it.
 */
#include "ui/home/sender_sheet.h"

#include "core/clock.h"
#include "core/wait.h"
#include "ui/theme.h"
#include "ui/widgets/glyph.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

namespace {

// Adds a caption and its field to the layout. The caption also becomes the accessible name, since
// the hint disappears once the field has text.
QLineEdit *field(QVBoxLayout *into, const QString &label, const QString &hint)
{
    auto caption = new QLabel(label);
    caption->setProperty("role", u"muted"_s);
    into->addWidget(caption);
    auto edit = new QLineEdit;
    edit->setPlaceholderText(hint);
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    into->addWidget(edit);
    into->addSpacing(6);
    return edit;
}

} // namespace

QCoro::Task<std::optional<Sender>> SenderSheet::ask(QWidget *window, std::optional<Sender> sender)
{
    // The handler below writes to these two by reference. They live in the coroutine's frame, and
    // with the wait as the receiver the connection ends when the frame does.
    Wait closed;
    std::optional<Sender> result;
    auto sheet = new SenderSheet(window, std::move(sender));
    QObject::connect(sheet, &SenderSheet::finished, &closed,
                     [&closed, &result](const std::optional<Sender> &answer) {
                         // Stored before the wait ends, because the code after the wait returns
                         // it.
                         result = answer;
                         closed.end();
                     });
    // The window (and the sheet with it) may go while the sheet is open.
    closed.endOn(sheet, &QObject::destroyed);
    sheet->show();
    co_await closed;
    co_return result;
}

SenderSheet::SenderSheet(QWidget *window, std::optional<Sender> sender)
    : QWidget(window), _sender(std::move(sender))
{
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    // The sheet is a plain child outside any layout, so it has to watch the window to follow its
    // size.
    window->installEventFilter(this);

    _panel = new QFrame(this);
    _panel->setObjectName(u"senderSheet"_s);
    _panel->setAttribute(Qt::WA_StyledBackground);
    _panel->installEventFilter(this);
    auto panelLayout = new QVBoxLayout(_panel);
    panelLayout->setContentsMargins(0, 8, 0, 0);
    panelLayout->setSpacing(0);
    // The handle says the sheet can be dragged down.
    auto handle = new QFrame;
    handle->setObjectName(u"sheetHandle"_s);
    handle->setFixedSize(36, 4);
    // Lets a press on the handle reach the panel, where the drag is handled.
    handle->setAttribute(Qt::WA_TransparentForMouseEvents);
    panelLayout->addWidget(handle, 0, Qt::AlignHCenter);

    auto scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    _content = new QWidget;
    _content->setObjectName(u"sheetContent"_s);
    auto body = new QVBoxLayout(_content);
    body->setContentsMargins(24, 14, 24, 20);
    body->setSpacing(6);

    _titleLabel = new QLabel(_sender ? u"Edit "_s + _sender->name() : u"Add a sender"_s);
    // The name is typed by the user and must show as written, not be read as markup.
    _titleLabel->setTextFormat(Qt::PlainText);
    _titleLabel->setWordWrap(true);
    _titleLabel->setProperty("role", u"title"_s);
    QFont big = _titleLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    _titleLabel->setFont(big);
    body->addWidget(_titleLabel);
    auto explanation =
        new QLabel(u"A sender is someone who shared one of their trigger URLs with you. Ringing it "
                   u"sets off the alarm on their devices."_s);
    explanation->setWordWrap(true);
    explanation->setProperty("role", u"muted"_s);
    body->addWidget(explanation);
    body->addSpacing(10);

    _name = field(body, u"Name"_s, u"Dad, the workshop, on-call"_s);
    _url = field(body, u"Their trigger URL"_s, u"https://hub.tallowin.app/t/k3v9q2m7x4"_s);
    // A web address: no capitals, no corrections, no predictions.
    _url->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                              Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    _title = field(body, u"Default message (optional)"_s, u"What their alarm says"_s);
    _body = field(body, u"Second line (optional)"_s, QString());
    if (_sender) {
        _name->setText(_sender->name());
        _url->setText(_sender->url());
        // A missing message shows as an empty field, and _save() turns an empty field back into a
        // missing one.
        _title->setText(_sender->title().value_or(QString()));
        _body->setText(_sender->body().value_or(QString()));
    }

    _warning = new QFrame;
    _warning->setObjectName(u"senderWarning"_s);
    auto warningRow = new QHBoxLayout(_warning);
    warningRow->setContentsMargins(12, 10, 12, 10);
    warningRow->setSpacing(10);
    auto info = new GlyphLabel(Glyph::info, 18);
    warningRow->addWidget(info, 0, Qt::AlignTop);
    auto warningText =
        new QLabel(u"Treat this URL like a password. Anyone holding it can ring them, and only "
                   u"they can take it back, by deleting the trigger at their end."_s);
    warningText->setWordWrap(true);
    warningRow->addWidget(warningText, 1);
    body->addWidget(_warning);

    _error = new QLabel;
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    _error->setProperty("role", u"error"_s);
    _error->setAccessibleName(u"Error"_s);
    _error->hide();
    body->addSpacing(4);
    body->addWidget(_error);
    body->addSpacing(8);

    auto buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    _cancelButton = new QPushButton(u"Cancel"_s);
    _cancelButton->setProperty("role", u"text"_s);
    _saveButton = new QPushButton(_sender ? u"Save"_s : u"Add"_s);
    _saveButton->setDefault(true);
    for (QPushButton *b : {_cancelButton, _saveButton}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(b, 1); // equal widths
    }
    connect(_cancelButton, &QPushButton::clicked, this, &SenderSheet::dismiss);
    connect(_saveButton, &QPushButton::clicked, this, &SenderSheet::_save);
    for (QLineEdit *edit : {_name, _url, _title, _body})
        connect(edit, &QLineEdit::returnPressed, this, &SenderSheet::_save);
    body->addLayout(buttons);
    body->addStretch();
    scroll->setWidget(_content);
    panelLayout->addWidget(scroll, 1);

    setAccessibleName(_titleLabel->text());
    // Needs both the panel and the warning box, so it comes after they are made.
    _paintColours();

    _rise = new QVariantAnimation(this);
    _rise->setDuration(220);
    _rise->setEasingCurve(QEasingCurve::OutCubic);
    connect(_rise, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { _place(v.toInt()); });
    // Placing the panel at rest first gives it its real height, which is how far it must rise. A
    // panel 420 high starts at offset 420, just out of sight, and moves to 0.
    _place(0);
    _rise->setStartValue(_panel->height());
    _rise->setEndValue(0);
    _place(_panel->height());
    _rise->start();

    // Modal: the keyboard stays in the sheet while it is open.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { _keepFocusInside(now); });
    // Also puts the sheet last among the window's children, the order _keepFocusInside() compares.
    raise();
    _name->setFocus(Qt::OtherFocusReason);
}

QString SenderSheet::title() const
{
    return _titleLabel->text();
}

QString SenderSheet::errorText() const
{
    return _error->isVisibleTo(this) ? _error->text() : QString();
}

QString SenderSheet::newId()
{
    // Base 36 keeps it short: a 16-digit count such as 1700000000000000 takes 10 characters.
    return QString::number(Clock::instance().nowUs(), 36);
}

void SenderSheet::_save()
{
    // Closing empties the fields, so a late save would find no name and report an error.
    if (_closed)
        return;
    const QString name = _name->text().trimmed();
    std::optional<QString> problem;
    if (name.isEmpty())
        problem = u"Give them a name \u2014 it is the only thing you will read in the list."_s;
    else
        problem = Sender::problemWith(_url->text());
    if (problem) {
        _error->setText(*problem);
        _error->show();
        // The sheet grows to keep its buttons in view.
        _content->layout()->activate();
        // Keeps the current offset, so an error shown while the panel is still rising does not
        // make it jump.
        _place(_offset);
        return;
    }
    _error->hide();
    // Text of nothing but spaces counts as no text.
    const auto optional = [](const QLineEdit *edit) -> std::optional<QString> {
        const QString text = edit->text().trimmed();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    // An edited sender keeps its id and the time it was last rung, so it can be matched to the
    // stored one; a new sender gets a fresh id and no time.
    _close(Sender(_sender ? _sender->id() : newId(), name, _url->text().trimmed(), optional(_title),
                  optional(_body), _sender ? _sender->lastSentAtMs() : std::nullopt));
}

void SenderSheet::dismiss()
{
    _close(std::nullopt);
}

void SenderSheet::_close(std::optional<Sender> result)
{
    // The sheet lives on until its deferred deletion, so a second Escape or click may still
    // arrive; only the first close gives an answer.
    if (_closed)
        return;
    // Set before hide(), which can move the focus: _keepFocusInside() then lets it go.
    _closed = true;
    // The buffers go with the sheet.
    for (QLineEdit *edit : {_name, _url, _title, _body})
        edit->clear();
    hide();
    Q_EMIT finished(result);
    // Deferred because the close may come from a button's signal or an event handler of this very
    // sheet, which is still running.
    deleteLater();
}

// Covers the window with the sheet and sets the panel at the bottom edge, pushed down by the
// offset. In a window of 800 by 600, a panel wanting 420 is 560 wide at x 120, with its top at 180
// at rest and at 270 when dragged down by 90.
void SenderSheet::_place(int offset)
{
    // Dragging above the resting place has no effect.
    _offset = std::max(0, offset);
    const QWidget *host = parentWidget();
    setGeometry(host->rect());
    const int width = std::min(host->width(), kMaxWidth);
    // Handle and its margin, then the content at this width.
    QLayout *content = _content->layout();
    // Wrapped text grows taller as the sheet narrows, so the height is asked for at the width just
    // chosen.
    const int wanted = 14 + (content->hasHeightForWidth() ? content->heightForWidth(width)
                                                          : content->sizeHint().height());
    // In a window too low for the content the panel stops at the window's height and the scroll
    // area takes up the rest.
    const int height = std::min(wanted, host->height());
    _panel->setGeometry((host->width() - width) / 2, host->height() - height + _offset, width,
                        height);
}

void SenderSheet::_keepFocusInside(QWidget *now)
{
    // No focus widget means the focus has left the application, and another window may keep its
    // own.
    if (_closed || !now || now == this || isAncestorOf(now) || now->window() != window())
        return;
    // Something laid over the sheet (the alarm card) holds the keyboard while it shows; the sheet
    // keeps only what lies under it.
    const QWidget *host = parentWidget();
    // Climbs to the window's direct child that holds the focus. It ends as null when the focus is
    // on the window itself, and the sheet then takes the focus back.
    const QWidget *layer = now;
    while (layer && layer->parentWidget() != host)
        layer = layer->parentWidget();
    // Siblings later in the list are drawn on top. With the page at 0, the sheet at 3 and a card
    // at 4, focus in the card stays there and focus in the page comes back.
    if (layer && host->children().indexOf(layer) > host->children().indexOf(this))
        return;
    _name->setFocus(Qt::TabFocusReason);
}

bool SenderSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        _place(_offset);
    } else if (watched == _panel) {
        // Dragging the sheet down, anywhere outside its fields and buttons, closes it.
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto e = static_cast<QMouseEvent *>(event);
            if (e->button() == Qt::LeftButton) {
                // Otherwise the animation would go on moving the panel against the pointer.
                _rise->stop();
                // The pointer height at which the offset would be 0. Grabbed at 500 while still
                // 100 low, this is 400, so a move to 530 gives 130 with no jump. Screen
                // coordinates are used because the panel itself moves during the drag.
                _dragFrom = int(e->globalPosition().y()) - _offset;
                return true;
            }
            break;
        }
        case QEvent::MouseMove:
            if (_dragFrom) {
                auto e = static_cast<QMouseEvent *>(event);
                _place(int(e->globalPosition().y()) - *_dragFrom);
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (_dragFrom) {
                _dragFrom.reset();
                // Let go at 90 or more the sheet closes; at 89 it slides back from where it was
                // dropped.
                if (_offset >= kDragToClose) {
                    dismiss();
                } else {
                    _rise->setStartValue(_offset);
                    _rise->setEndValue(0);
                    _rise->start();
                }
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SenderSheet::mousePressEvent(QMouseEvent *event)
{
    // Only the scrim reaches here: the panel takes its own clicks.
    if (!_panel->geometry().contains(event->position().toPoint()))
        dismiss();
    // Accepted in either case, so the press does not go on to the window behind the sheet.
    event->accept();
}

void SenderSheet::keyPressEvent(QKeyEvent *event)
{
    // Fields that leave Escape unhandled pass it up to here.
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SenderSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
}

void SenderSheet::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        _paintColours();
    QWidget::changeEvent(event);
}

// Builds the panel's style from the current theme; called once on creation and again when the
// palette changes.
void SenderSheet::_paintColours()
{
    const AppColors &c = AppTheme::c(this);
    const QString sheet =
        u"#senderSheet { background: %1; border: 1px solid %2; border-bottom: none;"
        u" border-top-left-radius: 14px; border-top-right-radius: 14px; }"
        u"#sheetContent { background: %1; }"
        u"#sheetHandle { background: %2; border-radius: 2px; }"
        u"#senderWarning { border: 1px solid %2; border-radius: 8px; background: transparent; }"_s
            .arg(c.surface.name(), c.border.name());
    // Setting a style sheet restyles everything inside the panel, so an unchanged one is not set
    // again.
    if (_panel->styleSheet() != sheet)
        _panel->setStyleSheet(sheet);
    // The glyph takes its colour from a call, not from the style sheet above.
    if (auto info = _warning->findChild<GlyphLabel *>())
        info->setColor(c.accent);
}

} // namespace tallowin
