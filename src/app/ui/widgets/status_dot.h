#pragma once

#include <QColor>
#include <QWidget>

namespace tallowin {

// A small filled circle in one colour: a state or a level at a glance, beside its text.
class StatusDot final : public QWidget {
public:
    explicit StatusDot(int diameter, QWidget *parent = nullptr);

    const QColor &color() const { return _color; }
    // Repaints only when the colour changes.
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color;
};

} // namespace tallowin
