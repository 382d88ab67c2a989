/*
 * Centres one card in the host, sized by the card's own height for width, and paints a blurred
 * shadow behind it. A resize or a layout request leads to placeCard, and painting reads the card's
 * geometry back, so shadow and card agree. The card must be set before the first layout or paint,
 * as both use it directly.
 */
#include "ui/alarm/card_host.h"

#include "ui/alarm/card_surface.h"

#include <QEvent>
#include <QList>
#include <QPainter>

#include <cmath>

namespace tallowin {

namespace {

constexpr int OuterMargin = 24;
constexpr int MaxCardWidth = 420;
constexpr int MinCardWidth = 260;
constexpr int ShadowOffsetY = 10;
constexpr qreal ShadowBlur = 32;
constexpr qreal ShadowOpacity = 0.25;

// Gaussian-like blur of an image's alpha by three box passes each way (premultiplied black).
void blurAlpha(QImage &image, int radius)
{
    if (radius < 1)
        return;
    const int w = image.width();
    const int h = image.height();
    QList<int> line(qMax(w, h));
    // One box average over all rows or all columns. It touches only the alpha byte, which is
    // enough because premultiplied black has zero in its other channels.
    auto pass = [&](bool horizontal) {
        const int count = horizontal ? h : w;
        const int length = horizontal ? w : h;
        for (int n = 0; n < count; ++n) {
            auto at = [&](int i) -> uchar & {
                const int x = horizontal ? i : n;
                const int y = horizontal ? n : i;
                return reinterpret_cast<uchar *>(image.scanLine(y))[x * 4 + 3];
            };
            // Averages are written back in place, so they must read from a copy of the line.
            for (int i = 0; i < length; ++i)
                line[i] = at(i);
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < length) ? line[i] : 0;
            const int width = 2 * radius + 1;
            for (int i = 0; i < length; ++i) {
                at(i) = uchar(sum / width);
                const int out = i - radius;
                const int in = i + radius + 1;
                sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

} // namespace

CardHost::CardHost(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int CardHost::cardWidthFor(int hostWidth)
{
    // A host 400 wide gives a card of 352; one 300 wide gives 260, as the minimum wins over the
    // margins.
    return qBound(MinCardWidth, hostWidth - 2 * OuterMargin, MaxCardWidth);
}

int CardHost::heightForWidth(int width) const
{
    return _card->heightForWidth(cardWidthFor(width)) + 2 * OuterMargin;
}

QSize CardHost::sizeHint() const
{
    return {MaxCardWidth + 2 * OuterMargin, heightForWidth(MaxCardWidth + 2 * OuterMargin)};
}

QSize CardHost::minimumSizeHint() const
{
    return {MinCardWidth + 2 * OuterMargin, 2 * OuterMargin};
}

void CardHost::placeCard()
{
    const int cw = cardWidthFor(width());
    const int ch = _card->heightForWidth(cw);
    const int x = qMax(OuterMargin, (width() - cw) / 2);
    const int y = qMax(OuterMargin, (height() - ch) / 2);
    _card->setGeometry(x, y, cw, ch);
}

void CardHost::resizeEvent(QResizeEvent *)
{
    placeCard();
}

bool CardHost::event(QEvent *event)
{
    // The host has no layout of its own, so when the card's size needs change it must pass the
    // news up and place the card again itself.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeCard();
    }
    return QWidget::event(event);
}

void CardHost::paintEvent(QPaintEvent *)
{
    const QRect card = _card->geometry();
    const qreal dpr = devicePixelRatioF();
    // Spread of the blur: about three standard deviations (a blur radius of 32 is a sigma of
    // about 19).
    const qreal sigma = ShadowBlur * 0.57735 + 0.5;
    // A sigma of about 18.98 gives a pad of 57.
    const int pad = int(std::ceil(3 * sigma));
    // The shadow depends on the card's size and the pixel ratio, not its position, so moving the
    // card reuses the image.
    if (_shadow.isNull() || _shadowFor != card.size() || _shadow.devicePixelRatio() != dpr) {
        const QSize size = card.size() + QSize(2 * pad, 2 * pad);
        QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(dpr, dpr);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, qRound(255 * ShadowOpacity)));
            p.drawRoundedRect(QRectF(pad, pad, card.width(), card.height()), CardSurface::Radius,
                              CardSurface::Radius);
        }
        // At a pixel ratio of 1 the radius is 18: three passes spread 54 pixels, within the pad of
        // 57.
        blurAlpha(image, qMax(1, qRound(sigma * dpr - 0.5)));
        image.setDevicePixelRatio(dpr);
        _shadow = image;
        _shadowFor = card.size();
    }
    QPainter p(this);
    p.drawImage(QPointF(card.x() - pad, card.y() - pad + ShadowOffsetY), _shadow);
}

} // namespace tallowin
