/*
 * Centres a page's content by setting its layout's side margins, and lists the widgets that take
 * Tab focus by walking nested layouts depth first.
 */
#include "ui/home/page_layout.h"

#include <QLayout>

namespace tallowin {

void CentredPage::setRoomBelow(int room)
{
    if (room == _below)
        return;
    _below = room;
    _applyMargins();
}

void CentredPage::resizeEvent(QResizeEvent *event)
{
    _applyMargins();
    QWidget::resizeEvent(event);
}

void CentredPage::_applyMargins()
{
    // With a maximum of 600 and a minimum margin of 16, a page 1000 wide gets 200 on each side;
    // one 620 wide gets 16, not 10.
    const int side = std::max(_minMargin, (width() - _maxWidth) / 2);
    const QMargins margins(side, 16, side, 20 + _below);
    if (auto l = layout(); l && l->contentsMargins() != margins)
        l->setContentsMargins(margins);
}

namespace {

void collectFocusable(QLayout *layout, QList<QWidget *> &out);

void collectFocusable(QWidget *widget, QList<QWidget *> &out)
{
    if (widget->focusPolicy() & Qt::TabFocus)
        out << widget;
    // Only layouts are followed: a child widget placed by hand is not found.
    if (widget->layout())
        collectFocusable(widget->layout(), out);
}

void collectFocusable(QLayout *layout, QList<QWidget *> &out)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget())
            collectFocusable(w, out);
        else if (QLayout *inner = item->layout())
            collectFocusable(inner, out);
    }
}

} // namespace

QList<QWidget *> focusableInLayoutOrder(QWidget *root)
{
    QList<QWidget *> out;
    collectFocusable(root, out);
    return out;
}

} // namespace tallowin
