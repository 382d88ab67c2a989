// tallowin-icons <source dir>: renders the mark into the tray icons (normal and muted, at the
// sizes Linux panels ask for and the 18 pt @2x image the macOS menu bar uses) and into the
// application icon at the hicolor sizes.
#include "ui/alarm/ringing_mark.h"
#include "ui/theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cstdio>

using namespace tallowin;
using namespace Qt::StringLiterals;

namespace {

// The mark (outline and stroke) in a square of the given side, with a margin around it.
void drawMark(QPainter &p, const QRectF &square, const QColor &color)
{
    const qreal side = square.height();
    p.save();
    p.translate(square.topLeft());
    p.fillPath(RingingMark::markPath(side), color);
    const qreal s = side / 48.0;
    p.setPen(QPen(color, 3.4 * s, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(23 * s, 34 * s), QPointF(46 * s, 21 * s));
    p.restore();
}

QImage trayIcon(int px, bool muted)
{
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal margin = px >= 32 ? px / 16.0 : 1.0;
    const QColor color = muted ? QColor(0x9a, 0x9a, 0x9a) : AppColors::dark().alarm;
    drawMark(p, QRectF(margin, margin, px - 2 * margin, px - 2 * margin), color);
    if (muted) {
        // Muted: a dot under the mark's right corner in the quiet "stopped" colour.
        const qreal r = px * 0.17;
        p.setPen(QPen(Qt::transparent));
        p.setBrush(AppColors::dark().danger);
        p.drawEllipse(QPointF(px - r - margin * 0.5, r + margin * 0.5), r, r);
    }
    return image;
}

QImage appIcon(int px)
{
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors &c = AppColors::dark();
    const qreal radius = px * 0.22;
    p.setPen(Qt::NoPen);
    p.setBrush(c.bg);
    p.drawRoundedRect(QRectF(0, 0, px, px), radius, radius);
    const qreal side = px * 0.62;
    drawMark(p, QRectF((px - side) / 2, (px - side) / 2 - px * 0.02, side, side), c.alarm);
    return image;
}

bool save(const QImage &image, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tallowin-icons <source dir>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    for (const bool muted : {false, true}) {
        const QString name = muted ? u"mark-muted"_s : u"mark"_s;
        for (const int px : {16, 22, 24, 32, 48, 64})
            ok &= save(trayIcon(px, muted),
                       root + u"/assets/tray/"_s + name + u'-' + QString::number(px) + u".png"_s);
        // The macOS menu bar shows 18 points; the image is drawn for Retina screens.
        ok &= save(trayIcon(36, muted), root + u"/assets/tray/"_s + name + u"-macos.png"_s);
    }
    for (const int px : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        ok &= save(appIcon(px), root + u"/packaging/icons/hicolor/"_s + QString::number(px) + u'x' +
                                    QString::number(px) + u"/apps/tallowin.png"_s);
    return ok ? 0 : 1;
}
