#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace tallowin {

// A small indeterminate progress ring. It animates only while it is visible, so a hidden spinner
// costs nothing.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr, int diameter = 16);

    void setColor(const QColor &color);
    // The ring's rotation, 0..1 of a turn (driven by the animation; tests set it directly).
    void setProgress(qreal progress);
    qreal progress() const { return _progress; }
    bool isAnimating() const;

    QSize sizeHint() const override { return {_diameter, _diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _diameter;
    qreal _progress = 0;
    QColor _color;
    QVariantAnimation *_animation;
};

} // namespace tallowin
