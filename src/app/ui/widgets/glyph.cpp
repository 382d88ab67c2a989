/*
 * Draws small line icons from vector shapes and offers them as a painter call, a QIcon and a
 * fixed-size widget. The three routes meet in paintGlyph, which maps a 24-unit grid onto the
 * target square and lets drawOn24 draw the chosen shape there. Icons go through GlyphEngine, which
 * draws again for each requested size instead of scaling a stored bitmap. drawOn24 changes the pen
 * and brush freely and relies on paintGlyph to save and restore the painter around it.
 */
#include "ui/widgets/glyph.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace tallowin {

namespace {

// The bell's body and clapper on the 24-unit grid, shared by the plain, ringing and silenced bells.
void drawBell(QPainter &p)
{
    QPainterPath bell;
    bell.moveTo(5, 17);
    bell.lineTo(19, 17);
    bell.lineTo(17.5, 15);
    bell.lineTo(17.5, 10.5);
    bell.cubicTo(17.5, 7, 15, 4.5, 12, 4.5);
    bell.cubicTo(9, 4.5, 6.5, 7, 6.5, 10.5);
    bell.lineTo(6.5, 15);
    bell.closeSubpath();
    p.drawPath(bell);
    p.drawLine(QPointF(10, 20), QPointF(14, 20));
}

// Glyphs are drawn on a 24 x 24 grid with 2-unit strokes.
void drawOn24(QPainter &p, Glyph glyph, const QColor &color)
{
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::refresh: {
        // A ring open at the upper right, its end carrying a filled arrowhead that points on
        // around the turn (counter-clockwise in Qt's angles).
        const double r = 7;
        // Qt takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 90 and sweeping 290 ends at 380, that is 20 degrees, which leaves a
        // 70-degree gap.
        p.drawArc(QRectF(12 - r, 12 - r, 2 * r, 2 * r), 90 * 16, 290 * 16);
        const double a = qDegreesToRadians(20.0);
        // The arc's end at 20 degrees, about (18.6, 9.6). Sines are subtracted because y grows
        // downwards.
        const QPointF end(12 + r * std::cos(a), 12 - r * std::sin(a));
        // Unit vectors at that point: along follows the turn and out leads away from the centre.
        // The arrowhead reaches 4 units ahead of the end and 1 behind it, and its base is 7 wide.
        const QPointF along(-std::sin(a), -std::cos(a));
        const QPointF out(std::cos(a), -std::sin(a));
        QPainterPath head;
        head.moveTo(end + along * 4.0);
        head.lineTo(end + out * 3.5 - along * 1.0);
        head.lineTo(end - out * 3.5 - along * 1.0);
        head.closeSubpath();
        // Without a pen the arrowhead keeps its exact size instead of growing by half a stroke on
        // each side.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(head);
        break;
    }
    case Glyph::speaker: {
        QPainterPath body;
        body.moveTo(4, 9.5);
        body.lineTo(7.5, 9.5);
        body.lineTo(12, 5.5);
        body.lineTo(12, 18.5);
        body.lineTo(7.5, 14.5);
        body.lineTo(4, 14.5);
        body.closeSubpath();
        p.setBrush(color);
        p.drawPath(body);
        // The brush is cleared after the filled body. Both arcs span -50 to 50 degrees, so they
        // bulge to the right, away from the speaker.
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(9, 8.5, 7, 7), -50 * 16, 100 * 16);
        p.drawArc(QRectF(8, 5, 12, 14), -50 * 16, 100 * 16);
        break;
    }
    case Glyph::info: {
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        // The dot is filled without a pen, so its radius stays at 1.3.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 7.6), 1.3, 1.3);
        break;
    }
    case Glyph::bellOff: {
        drawBell(p);
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case Glyph::soundWave: {
        // Bar heights in grid units, centred on y = 12: the middle bar of 16 runs from 4 to 20.
        // The bars stand at x = 4, 8, 12, 16 and 20.
        const double heights[] = {4, 10, 16, 8, 12};
        for (int i = 0; i < 5; ++i) {
            const double x = 4 + i * 4;
            p.drawLine(QPointF(x, 12 - heights[i] / 2), QPointF(x, 12 + heights[i] / 2));
        }
        break;
    }
    case Glyph::linkOff: {
        // Two halves of a chain link pulled apart, crossed out.
        QPainterPath left;
        left.moveTo(10, 8);
        left.lineTo(7, 8);
        // The half circle starts at its top, (7, 8), where the line ended, and turns
        // counter-clockwise through the left to (7, 16). The right half mirrors it with a negative
        // sweep.
        left.arcTo(QRectF(3, 8, 8, 8), 90, 180);
        left.lineTo(10, 16);
        QPainterPath right;
        right.moveTo(14, 8);
        right.lineTo(17, 8);
        right.arcTo(QRectF(13, 8, 8, 8), 90, -180);
        right.lineTo(14, 16);
        p.drawPath(left);
        p.drawPath(right);
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case Glyph::sun: {
        p.drawEllipse(QPointF(12, 12), 4, 4);
        for (int i = 0; i < 8; ++i) {
            const double a = qDegreesToRadians(45.0 * i);
            const QPointF dir(std::cos(a), std::sin(a));
            // Rays run from 7 to 9.5 units from the centre, clear of the disc's radius of 4.
            p.drawLine(QPointF(12, 12) + dir * 7, QPointF(12, 12) + dir * 9.5);
        }
        break;
    }
    case Glyph::moon: {
        QPainterPath disc;
        disc.addEllipse(QPointF(12, 12), 8, 8);
        QPainterPath bite;
        bite.addEllipse(QPointF(16.5, 8.5), 7, 7);
        // Subtracting the paths first gives one closed crescent outline; drawing the two circles
        // would show both in full.
        p.drawPath(disc.subtracted(bite));
        break;
    }
    case Glyph::display: {
        p.drawRoundedRect(QRectF(3, 4, 18, 12.5), 2, 2);
        p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        break;
    }
    case Glyph::plus: {
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    }
    case Glyph::pencil: {
        QPainterPath pencil;
        pencil.moveTo(4.5, 19.5);
        pencil.lineTo(5.5, 15);
        pencil.lineTo(15.5, 5);
        pencil.lineTo(19, 8.5);
        pencil.lineTo(9, 18.5);
        pencil.closeSubpath();
        p.drawPath(pencil);
        // Runs parallel to the pencil's blunt end, 2 units in on each axis, to mark off its cap.
        p.drawLine(QPointF(13.5, 7), QPointF(17, 10.5));
        break;
    }
    case Glyph::bell: {
        drawBell(p);
        // Short strokes either side: it is ringing.
        p.drawArc(QRectF(1.5, 5, 5, 8), 110 * 16, 90 * 16);
        // Mirrors the left arc about x = 12: its span of 110 to 200 degrees becomes -20 to 70.
        p.drawArc(QRectF(17.5, 5, 5, 8), -20 * 16, 90 * 16);
        break;
    }
    }
}

// Holds a glyph and its colour and paints them on demand. The pixmap calls end in paint, so the
// disabled look is decided in one place.
class GlyphEngine final : public QIconEngine {
public:
    GlyphEngine(Glyph glyph, QColor color) : _glyph(glyph), _color(std::move(color)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = _color;
        if (mode == QIcon::Disabled)
            color.setAlphaF(0.45f);
        paintGlyph(*painter, rect, _glyph, color);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        // Size 16 at scale 2 makes a 32 x 32 pixel pixmap. With its pixel ratio set to 2, painting
        // still uses 16 x 16 coordinates and the strokes gain the detail.
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap's contents are undefined, so it must be cleared before painting.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QIconEngine *clone() const override { return new GlyphEngine(_glyph, _color); }

private:
    Glyph _glyph;
    QColor _color;
};

} // namespace

void paintGlyph(QPainter &painter, const QRectF &box, Glyph glyph, const QColor &color)
{
    const double side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the corner of the centred square, then scales. A 30 x 18 box at the
    // origin gives side 18, an x offset of 6 and a scale of 0.75, so 2-unit strokes come out 1.5
    // wide. Scaling first would enlarge the offset as well.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    drawOn24(painter, glyph, color);
    painter.restore();
}

QIcon glyphIcon(Glyph glyph, const QColor &color)
{
    // QIcon takes ownership of the engine.
    return QIcon(new GlyphEngine(glyph, color));
}

GlyphLabel::GlyphLabel(Glyph glyph, int size, QWidget *parent)
    : QWidget(parent), _glyph(glyph), _size(size)
{
    // Fixed in both directions, so layouts keep the widget at its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GlyphLabel::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    update();
}

void GlyphLabel::setGlyph(Glyph glyph)
{
    if (glyph == _glyph)
        return;
    _glyph = glyph;
    update();
}

void GlyphLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintGlyph(p, rect(), _glyph, _color);
}

} // namespace tallowin
