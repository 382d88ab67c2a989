#pragma once

#include <QAbstractButton>

namespace tallowin {

// An on/off switch: a rounded track with a round thumb, accent-filled when on. Checkable; Space
// toggles it like any button.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {40, 24}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};

} // namespace tallowin
