#include "ui/widgets/message_bar.h"

#include "platform/clock.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

MessageBar::MessageBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"messageBar"_s);
    setAttribute(Qt::WA_StyledBackground);
    // The inverse of the page, like a toast: text colour as background, page colour as text.
    setStyleSheet(u"#messageBar { background: palette(window-text); border-radius: 8px; }"
                  u"#messageBar QLabel { color: palette(window); }"_s);
    auto row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    _label = new QLabel;
    _label->setTextFormat(Qt::PlainText);
    row->addWidget(_label);
    setAccessibleName(u"Message"_s);
    hide();
    parent->installEventFilter(this);
}

MessageBar::~MessageBar() = default;

void MessageBar::show(const QString &text)
{
    _label->setText(text);
    setAccessibleDescription(text);
    adjustSize();
    _place();
    raise();
    QWidget::show();
    QAccessibleEvent announce(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&announce);
    _hideTimer = Clock::instance().singleShot(kShownMs, [this] { hide(); });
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

void MessageBar::_place()
{
    const QWidget *host = parentWidget();
    const QSize size = sizeHint().boundedTo(QSize(host->width() - 32, 200));
    resize(size);
    move((host->width() - size.width()) / 2, host->height() - size.height() - 20);
}

} // namespace tallowin
