#include "ui/widgets/message_bar.h"

#include "core/clock.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

MessageBar::MessageBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"messageBar"_s);
    setAttribute(Qt::WA_StyledBackground);
    auto row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(10);
    _label = new QLabel;
    _label->setTextFormat(Qt::PlainText);
    // A long message (a refusal with its action and ✕ beside it) wraps rather than being cut.
    _label->setWordWrap(true);
    row->addWidget(_label, 1);
    _action = new QPushButton;
    _action->setObjectName(u"messageAction"_s);
    _action->setCursor(Qt::PointingHandCursor);
    _action->hide();
    connect(_action, &QPushButton::clicked, this, [this] {
        // The action may replace this message: hide first, then run.
        std::function<void()> run = std::move(_run);
        hide();
        if (run)
            run();
    });
    row->addWidget(_action);
    _dismiss = new QToolButton;
    _dismiss->setObjectName(u"messageDismiss"_s);
    _dismiss->setText(u"\u2715"_s);
    _dismiss->setToolTip(u"Dismiss"_s);
    _dismiss->setAccessibleName(u"Dismiss"_s);
    _dismiss->setCursor(Qt::PointingHandCursor);
    _dismiss->hide();
    connect(_dismiss, &QToolButton::clicked, this, [this] {
        _run = nullptr;
        hide();
    });
    row->addWidget(_dismiss);
    setAccessibleName(u"Message"_s);
    _paintColours();
    hide();
    parent->installEventFilter(this);
}

MessageBar::~MessageBar() = default;

void MessageBar::show(const QString &text)
{
    show(text, kShownMs, false);
}

void MessageBar::show(const QString &text, qint64 shownMs, bool danger,
                      std::optional<Action> action)
{
    _label->setText(text);
    _danger = danger;
    _stays = shownMs <= 0;
    _run = action ? action->run : nullptr;
    _action->setText(action ? action->label : QString());
    _action->setVisible(action.has_value());
    // A message that stays needs a way to go.
    _dismiss->setVisible(shownMs <= 0);
    // Buttons bring their own padding; text alone is as far from either end.
    layout()->setContentsMargins(16, 10, action || shownMs <= 0 ? 10 : 16, 10);
    _paintColours();
    setAccessibleDescription(text);
    _place();
    raise();
    QWidget::show();
    Q_EMIT shown();
    QAccessibleEvent announce(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&announce);
    if (shownMs > 0)
        _hideTimer = Clock::instance().singleShot(shownMs, [this] { hide(); });
    else
        _hideTimer.reset();
}

void MessageBar::showCouldNotSave()
{
    show(couldNotSaveText(), kFailureShownMs, true);
}

QString MessageBar::couldNotSaveText()
{
    return u"Could not save that change."_s;
}

QString MessageBar::text() const
{
    return isVisibleTo(parentWidget()) ? _label->text() : QString();
}

bool MessageBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

void MessageBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        _paintColours();
    QWidget::changeEvent(event);
}

void MessageBar::_paintColours()
{
    // Normally the inverse of the page, like a toast; a failure is on the danger colour. The
    // text colours sit on the children themselves, so no look given to an ancestor overrides them.
    // Named colours of this widget's look, not palette() references: those are resolved once, and
    // a look given to a tree after the bar was made (or changed since) would not reach them.
    const AppColors &colors = AppTheme::c(this);
    QString background = colors.text.name();
    QString ink = colors.bg.name();
    if (_danger) {
        const QColor danger = colors.danger;
        background = danger.name();
        // The dark look's danger colour is light: dark text on it, white on the light look's.
        ink = qGray(danger.rgb()) > 150 ? u"#141414"_s : u"#ffffff"_s;
    }
    const QString sheet = u"#messageBar { background: %1; border-radius: 8px; }"_s.arg(background);
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
    _label->setStyleSheet(u"color: %1; background: transparent;"_s.arg(ink));
    _action->setStyleSheet(u"QPushButton { color: %1; background: transparent; border: none;"
                           u" font-weight: 700; padding: 4px 8px; min-height: 0; }"_s.arg(ink));
    _dismiss->setStyleSheet(
        u"QToolButton { color: %1; background: transparent; border: none; padding: 2px; }"_s.arg(
            ink));
}

void MessageBar::_place()
{
    const QWidget *host = parentWidget();
    layout()->invalidate(); // the text or the buttons shown may have changed
    // As wide as the message on one line, at most as wide as the room there is; the text wraps
    // within that, and the bar is as tall as the wrapped text needs.
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    int oneLine = margins.left() + margins.right() +
                  _label->fontMetrics().horizontalAdvance(_label->text()) + 2 * _label->margin();
    for (QWidget *button : std::initializer_list<QWidget *>{_action, _dismiss}) {
        if (!button->isHidden())
            oneLine += spacing + button->sizeHint().width();
    }
    const int room = std::max(0, host->width() - 32);
    const int width = std::max(std::min(oneLine, room), minimumSizeHint().width());
    const int wrapped = heightForWidth(width);
    const int height =
        std::min(wrapped > 0 ? wrapped : sizeHint().height(), std::max(0, host->height() - 40));
    resize(width, height);
    move((host->width() - width) / 2, host->height() - height - 20);
}

} // namespace tallowin
