#pragma once

#include <QColor>
#include <QMargins>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

namespace tallowin {

// The emblem at the top of the alarm card: a triangular outline with a diagonal stroke, and three
// arcs on its right that grow and fade in turn like sound waves while the alarm rings.
//
// Its area is 1.75 × size wide and size high, the mark itself in the square at the left. The arcs
// reach beyond that area above and below; the widget is taller by `overflow()` so that nothing is
// cut, and a layout places it by its area (see AlarmOverlay).
class RingingMark : public QWidget {
    Q_OBJECT
public:
    static constexpr int WavePeriodMs = 1600;
    // The arcs grow about 20 px a second: 30 frames a second look as smooth as 60 at half the cost.
    static constexpr int WaveFrameMs = 33;

    explicit RingingMark(QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QColor color() const { return _color; }
    // The flat colour behind the mark (the card's). Given, the mark paints it itself and Qt need
    // not repaint what lies below on every frame; invalid (the default) leaves it transparent.
    void setBackground(const QColor &background);
    void setMarkSize(qreal size);
    qreal markSize() const { return _size; }
    // Arcs shown and moving; off removes them and stops the animation where it is.
    void setAnimate(bool animate);
    bool animate() const { return _animate; }
    // Shown and moving, by its own frames or driven.
    bool isAnimating() const { return _running; }
    // Driven, the arcs have no frames of their own: the owner moves them with setProgress, about
    // 20 times a second or more, at moments it repaints the mark anyway (the card behind the mark
    // flashing), so that each frame is one repaint instead of two.
    void setDriven(bool driven);
    bool driven() const { return _driven; }

    // The waves' progress, 0..1 (driven by the animation; tests set it directly).
    void setProgress(qreal progress);
    qreal progress() const { return _progress; }

    // The mark's area inside the widget, and how far the widget reaches beyond it.
    QRectF area() const;
    QMargins overflow() const;

    struct Wave {
        qreal phase;
        qreal strength; // the arc is drawn at 0.85 × strength opacity
        qreal radius;
    };
    static Wave wave(int index, qreal progress, qreal height);
    // The outline in a square of the given side, origin at its top left.
    static QPainterPath markPath(qreal height);
    static QPainterPath arcPath(const Wave &wave, qreal height);

    // How often the outline was rendered (it is kept between frames; only the arcs repaint).
    int markRenders() const { return _markRenders; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _updateAnimation();
    void _renderMark();
    QRect _wavesRect() const;

    QColor _color = Qt::white;
    QColor _background;
    qreal _shownProgress = 0;
    qreal _size = 72;
    bool _animate = true;
    qreal _progress = 0;
    QVariantAnimation *_waves;
    bool _running = false;
    bool _driven = false;
    QPixmap _mark;
    int _markRenders = 0;
};

} // namespace tallowin
