#pragma once

#include <QList>
#include <QWidget>

namespace tallowin {

// The scrolling page: its content is centred and at most so wide; the rest becomes side margins.
// Below the last card it leaves room for what floats over the screen's bottom edge.
class CentredPage final : public QWidget {
public:
    CentredPage(int maxWidth, int minMargin) : _maxWidth(maxWidth), _minMargin(minMargin) {}

    void setRoomBelow(int room);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _applyMargins();

    int _maxWidth;
    int _minMargin;
    int _below = 0;
};

// The widgets under `root` that take Tab focus, in the order their layouts place them (rows
// appended later still land where they show, not where they were made).
QList<QWidget *> focusableInLayoutOrder(QWidget *root);

} // namespace tallowin
