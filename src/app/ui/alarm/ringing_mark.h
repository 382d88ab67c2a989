#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QMargins>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

class QTimer;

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
    // The arcs grow about 20 px a second: 24 frames a second (under a pixel a frame) look as smooth
    // as 60 at well under half the cost. An arc is drawn at one of WaveSteps radii, a step of a
    // period apart, each rendered once while the mark shows.
    static constexpr int WaveSteps = 39;
    static constexpr int WaveFrameMs = WavePeriodMs / WaveSteps;

    explicit RingingMark(QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QColor color() const { return _color; }
    // The flat colour behind the mark (the card's). Given, the mark paints it itself and Qt need
    // not repaint what lies below on every frame; invalid (the default) leaves it transparent.
    void setBackground(const QColor &background);
    void setMarkSize(qreal size);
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
    // How often an arc was rendered (each radius once per colour while the mark shows).
    int arcRenders() const { return _arcRenders; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _updateAnimation();
    void _renderMark();
    // The arc at radius step `step` in the mark's colour, fully opaque: drawn at any strength by
    // an image blend instead of stroking the arc again each frame.
    const QImage &_arc(int step, QPoint *at);
    QRect _wavesRect() const;

    QColor _color = Qt::white;
    QColor _background;
    qreal _size = 72;
    bool _animate = true;
    qreal _progress = 0;
    // Own frames: a timer at the frame rate, the arcs placed by the time since they started.
    QTimer *_frames;
    QElapsedTimer _clock;
    qreal _startProgress = 0;
    bool _running = false;
    bool _driven = false;
    QPixmap _mark;
    int _markRenders = 0;
    // The arcs of the last two colours (a flashing card may switch the mark between two), the
    // newest first; dropped when the mark hides.
    struct Arcs {
        QColor color;
        QList<QImage> images;
        QList<QPoint> at;
    };
    QList<Arcs> _arcs;
    int _arcRenders = 0;
};

} // namespace tallowin
