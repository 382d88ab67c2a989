/*
 * Lays out and paints a list of texts as outlined chips in centred rows. _chipSize measures one
 * chip in the current font and _rects places the chips for a given width; heightForWidth and
 * paintEvent both go through _rects, so the height reported matches what is painted at that width.
 * No rectangles are cached, so a new font needs just a new layout pass. _rects returns one
 * rectangle per text in the same order, which the painting loop relies on when it indexes _texts.
 */
#include "ui/widgets/chip_flow.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace tallowin {

namespace {
constexpr int Gap = 8;
constexpr int PadX = 8;
constexpr int PadY = 4;
constexpr qreal Radius = 6;
} // namespace

ChipFlow::ChipFlow(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ChipFlow::setTexts(const QStringList &texts)
{
    if (texts == _texts)
        return;
    _texts = texts;
    setAccessibleName(texts.join(u", "));
    updateGeometry();
    update();
}

void ChipFlow::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    update();
}

QSize ChipFlow::_chipSize(const QString &text) const
{
    const QFontMetricsF fm(font());
    return {int(std::ceil(fm.horizontalAdvance(text))) + 2 * PadX,
            int(std::ceil(fm.height())) + 2 * PadY};
}

QList<QRect> ChipFlow::_rects(int width) const
{
    // Fill rows left to right, then centre each row.
    QList<QRect> rects;
    QList<int> rowStarts;
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (const QString &text : _texts) {
        QSize size = _chipSize(text);
        // An overlong chip is narrowed to the row and its text elided when painted; the floor of 1
        // keeps the chip's width positive even for a width of 0.
        size.setWidth(qMin(size.width(), qMax(1, width)));
        // The test for x > 0 lets a row's first chip stay, so no row is left empty. At width 100,
        // chips of 60 and 50 need 60 + 8 + 50 = 118, and the second wraps.
        if (x > 0 && x + size.width() > width) {
            y += rowHeight + Gap;
            x = 0;
            rowHeight = 0;
        }
        if (x == 0)
            rowStarts.append(int(rects.size()));
        rects.append(QRect(QPoint(x, y), size));
        x += size.width() + Gap;
        rowHeight = qMax(rowHeight, size.height());
    }
    // This closing entry lets the last row find its end at rowStarts[r + 1]. With no texts it is
    // the sole entry and the loop does not run.
    rowStarts.append(int(rects.size()));
    for (int r = 0; r + 1 < rowStarts.size(); ++r) {
        const int first = rowStarts[r];
        const int last = rowStarts[r + 1] - 1;
        // QRect::right() is x + width - 1, hence the extra 1: a lone 60 px chip in a width of 100
        // moves by (100 - 59 - 1) / 2 = 20.
        const int shift = (width - rects[last].right() - 1) / 2;
        for (int i = first; i <= last; ++i)
            rects[i].translate(shift, 0);
    }
    return rects;
}

QSize ChipFlow::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QString &text : _texts) {
        const QSize size = _chipSize(text);
        width += size.width() + (width > 0 ? Gap : 0);
        height = qMax(height, size.height());
    }
    return {width, height};
}

QSize ChipFlow::minimumSizeHint() const
{
    return {_chipSize(QStringLiteral(u"m: \u2026")).width(), sizeHint().height()};
}

int ChipFlow::heightForWidth(int width) const
{
    int bottom = 0;
    for (const QRect &r : _rects(width))
        bottom = qMax(bottom, r.bottom() + 1);
    return bottom;
}

void ChipFlow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    QColor text = _color;
    // Scales the colour's own alpha so that fades carry through: at alpha 0.5 the text gets 0.45
    // and the outline 0.15.
    text.setAlphaF(float(0.9 * _color.alphaF()));
    QColor outline = _color;
    outline.setAlphaF(float(0.3 * _color.alphaF()));
    const QFontMetricsF fm(font());
    const QList<QRect> rects = _rects(width());
    for (int i = 0; i < rects.size(); ++i) {
        // Half a pixel inwards centres the 1 px outline on pixels and keeps it inside the chip.
        const QRectF box = QRectF(rects[i]).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(outline, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, Radius, Radius);
        p.setPen(text);
        const QRect inner = rects[i].adjusted(PadX, 0, -PadX, 0);
        p.drawText(inner, Qt::AlignCenter, fm.elidedText(_texts[i], Qt::ElideRight, inner.width()));
    }
}

void ChipFlow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace tallowin
