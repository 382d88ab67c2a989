/*
 * Checks a widget that paints a mark with three arcs spreading from it. Geometry is tested through
 * the static wave() and arcPath(), which need no window, and painting by grabbing the widget over
 * black and reading the red channel. The animation tests show a real window instead, because
 * running and repainting depend on visibility and the event loop. Render counters and a filter for
 * paint events then tell what was redrawn and where.
 */
#include "ui/alarm/ringing_mark.h"

#include <QApplication>
#include <QPaintEvent>
#include <QTest>
#include <QtMath>

using namespace tallowin;

namespace {

// The mark over a black page, so a grab shows exactly what the mark paints.
struct MarkOnBlack {
    // The page owns the mark as its parent widget, so the mark is deleted along with the page and
    // the plain pointer needs no delete.
    QWidget page;
    RingingMark *mark;

    MarkOnBlack()
    {
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::black);
        page.setPalette(palette);
        page.setAutoFillBackground(true);
        mark = new RingingMark(&page);
        mark->setColor(Qt::red);
        // Both widgets get the same size and the mark stays at the page's origin. Positions within
        // the mark are therefore valid in the grabbed image without conversion.
        mark->resize(mark->sizeHint());
        page.resize(mark->sizeHint());
    }

    // Red channel at a point given in the mark's 48 grid (size 72: 1.5 px per unit).
    int redAtGrid(qreal x, qreal y)
    {
        const QImage image = page.grab().toImage();
        const QPointF at = mark->area().topLeft() + QPointF(x * 1.5, y * 1.5);
        return QColor(image.pixel(at.toPoint())).red();
    }

    // Red channel at a point of the area, in pixels.
    int redAt(QPointF at)
    {
        const QImage image = page.grab().toImage();
        return QColor(image.pixel((mark->area().topLeft() + at).toPoint())).red();
    }
};

// Collects the regions of the paint events sent to the watched widget. Returning false lets each
// event go on to the widget, which still paints as usual.
class PaintRegions : public QObject {
public:
    QRegion painted;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

} // namespace

class TestRingingMark : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The margins are whole pixels, so 12.6 and 19.8 are rounded up to 13 and 20, and 72 + 13 + 20
    // gives the height of 105. An arc cut off at the widget's edge would be the result of smaller
    // margins.
    void areaAndReachAtSize72()
    {
        RingingMark mark;
        // 126 × 72, and the largest arc reaches 12.6 above and 19.8 below it.
        QCOMPARE(mark.area().size(), QSizeF(126, 72));
        QCOMPARE(mark.overflow(), QMargins(0, 13, 0, 20));
        QCOMPARE(mark.sizeHint(), QSize(126, 105));
        for (qreal p : {0.0, 0.1, 0.5, 0.85, 0.99}) {
            for (int i = 0; i < 3; ++i) {
                // A path's bounding box ignores the pen, so half the stroke width of 5.4 is added
                // on each side. The box is in area coordinates, where the widget begins 13 above
                // the area.
                const auto w = RingingMark::wave(i, p, 72);
                const QRectF reach =
                    RingingMark::arcPath(w, 72).boundingRect().adjusted(-2.7, -2.7, 2.7, 2.7);
                QVERIFY2(QRectF(0, -13, 126, 105).contains(reach), qPrintable(QString::number(p)));
            }
        }
    }

    // Points come in pairs just inside and just outside the shapes, so that a shifted or resized
    // outline fails some row.
    void markCoversItsBandAndStroke_data()
    {
        QTest::addColumn<qreal>("x");
        QTest::addColumn<qreal>("y");
        QTest::addColumn<bool>("painted");
        QTest::newRow("left side of the band") << 13.0 << 30.0 << true;
        QTest::newRow("bottom of the band") << 24.0 << 44.5 << true;
        QTest::newRow("right side of the band") << 40.0 << 36.0 << true;
        QTest::newRow("apex") << 24.0 << 3.0 << true;
        QTest::newRow("stroke beside the band") << 40.0 << 24.4 << true;
        QTest::newRow("stroke near its end") << 45.0 << 21.6 << true;
        QTest::newRow("inside the triangle") << 24.0 << 28.0 << false;
        QTest::newRow("above the stroke") << 40.0 << 21.0 << false;
        QTest::newRow("below the stroke") << 28.0 << 35.5 << false;
        QTest::newRow("open upper right of the band") << 30.0 << 8.0 << false;
        QTest::newRow("rounded lower left corner") << 0.4 << 47.6 << false;
        QTest::newRow("beyond the stroke's flat end") << 47.5 << 20.0 << false;
    }

    void markCoversItsBandAndStroke()
    {
        QFETCH(qreal, x);
        QFETCH(qreal, y);
        QFETCH(bool, painted);
        MarkOnBlack f;
        // With the arcs off, the mark is the one thing that can redden a pixel. The limits of 230
        // and 25 leave some room for antialiasing at the edges.
        f.mark->setAnimate(false);
        const int red = f.redAtGrid(x, y);
        if (painted)
            QVERIFY2(red > 230, qPrintable(QString::number(red)));
        else
            QVERIFY2(red < 25, qPrintable(QString::number(red)));
    }

    // At size 72 the radius grows from 44.64 by 30.96 over a cycle. At progress 0.5 the third arc
    // has phase 0.5 + 2/3, which wraps to 0.1667. Its radius is 44.64 + 5.16 = 49.8 and its
    // strength 1 − 0.0167 / 0.85 = 0.980392.
    void wavesAtProgress_data()
    {
        QTest::addColumn<qreal>("progress");
        QTest::addColumn<QList<qreal>>("radii");
        QTest::addColumn<QList<qreal>>("strengths");
        // A third of a cycle apart; each fades in over 15% of its cycle and out over the rest.
        QTest::newRow("0") << 0.0 << QList<qreal>{44.64, 54.96, 65.28}
                           << QList<qreal>{0.0, 0.784314, 0.392157};
        QTest::newRow("0.15") << 0.15 << QList<qreal>{49.284, 59.604, 69.924}
                              << QList<qreal>{1.0, 0.607843, 0.215686};
        QTest::newRow("0.5") << 0.5 << QList<qreal>{60.12, 70.44, 49.8}
                             << QList<qreal>{0.588235, 0.196078, 0.980392};
        QTest::newRow("0.95") << 0.95 << QList<qreal>{74.052, 53.412, 63.732}
                              << QList<qreal>{0.058824, 0.843137, 0.450980};
    }

    void wavesAtProgress()
    {
        QFETCH(qreal, progress);
        QFETCH(QList<qreal>, radii);
        QFETCH(QList<qreal>, strengths);
        for (int i = 0; i < 3; ++i) {
            const auto w = RingingMark::wave(i, progress, 72);
            // The expected values are rounded decimals, so they are compared within a fixed
            // tolerance; QCOMPARE would be too strict for them.
            QVERIFY2(qAbs(w.radius - radii[i]) < 1e-3, qPrintable(QString::number(w.radius)));
            QVERIFY2(qAbs(w.strength - strengths[i]) < 1e-5,
                     qPrintable(QString::number(w.strength)));
        }
    }

    void wavesArePaintedWhereAndHowStrongTheySay()
    {
        // The page is grabbed without being shown. No animation runs then, and the progress set
        // below stays where it is put.
        MarkOnBlack f;
        f.mark->setProgress(0.15); // the first arc at full strength: 0.85 opacity, radius 49.284
        const QPointF centre(36, 39.6);
        const qreal r = 49.284;
        // Gives the point on the first arc at an angle from the centre. Image y grows downwards,
        // so negative angles lie above the centre.
        auto onArc = [&](qreal degrees) {
            const qreal a = qDegreesToRadians(degrees);
            return centre + QPointF(r * std::cos(a), r * std::sin(a));
        };
        QVERIFY(qAbs(f.redAt(onArc(0)) - 217) <= 4);   // 0.85 × 255
        QVERIFY(qAbs(f.redAt(onArc(-38)) - 217) <= 6); // near the upper end
        QVERIFY(qAbs(f.redAt(onArc(38)) - 217) <= 6);  // near the lower end
        QCOMPARE(f.redAt(onArc(-48)), 0);              // beyond the ends
        QCOMPARE(f.redAt(onArc(48)), 0);
        // A point 4 px outside the radius is 1.3 px beyond the edge of the stroke, whose half
        // width is 2.7. Up to 10 is accepted for antialiasing.
        QVERIFY(f.redAt(onArc(0) + QPointF(4, 0)) < 10); // the stroke is 5.4 wide
        // The third arc (phase 0.8167) is weaker: 0.85 × 0.2157.
        const qreal r3 = RingingMark::wave(2, 0.15, 72).radius;
        // 0.85 × 0.2157 × 255 is about 47. A wrong strength or a wrong radius would both miss this
        // value.
        QVERIFY(qAbs(f.redAt(centre + QPointF(r3, 0)) - 47) <= 4);

        f.mark->setAnimate(false); // the arcs go, the mark stays
        QCOMPARE(f.redAt(onArc(0)), 0);
        QVERIFY(f.redAtGrid(24, 44.5) > 230);
    }

    // Two conditions must hold for the animation to run: it is switched on, which it is from the
    // start, and the widget is visible. Each is taken away and given back in turn.
    void animatesOnlyWhenAskedAndShown()
    {
        QWidget page;
        auto mark = new RingingMark(&page);
        QVERIFY(!mark->isAnimating()); // nothing runs before it is shown
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(mark->isAnimating());
        // Progress moves with the event loop, so this polls until a first frame has come instead
        // of checking at once.
        QTRY_VERIFY(mark->progress() > 0);

        mark->setAnimate(false); // stops where it is
        QVERIFY(!mark->isAnimating());
        const qreal stoppedAt = mark->progress();
        QTest::qWait(40);
        QCOMPARE(mark->progress(), stoppedAt);

        mark->setAnimate(true);
        QVERIFY(mark->isAnimating());
        page.hide(); // a mark nobody sees costs nothing
        QVERIFY(!mark->isAnimating());
        page.show();
        QVERIFY(mark->isAnimating());
    }

    void framesRepaintOnlyTheWaves()
    {
        QWidget page;
        auto mark = new RingingMark(&page);
        // Animation is off before the first show, so the first paint renders the mark alone and
        // the count starts from a known 1.
        mark->setAnimate(false);
        mark->resize(mark->sizeHint());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCoreApplication::processEvents();
        QCOMPARE(mark->markRenders(), 1);

        PaintRegions regions;
        // Installed after the first paint has been processed, since that one covers the whole
        // widget and would spoil the bounds checked below.
        mark->installEventFilter(&regions);
        mark->setAnimate(true);
        mark->setProgress(0);
        int arcsAfterOneCycle = 0;
        for (int i = 1; i <= 40; ++i) {
            // Twenty steps make a cycle, so i = 21 returns to 0.05, where i = 1 was. The second
            // cycle needs the same radii as the first and can use the arcs already rendered.
            mark->setProgress(std::fmod(i / 20.0, 1.0));
            // Gives each step the chance to be painted by itself. Pending updates are merged by
            // Qt, and steps set in one go would end up as a single frame.
            QTest::qWait(1);
            QCoreApplication::processEvents();
            if (i == 20)
                arcsAfterOneCycle = mark->arcRenders();
        }
        // Each arc radius is rendered once; a second cycle only blends them again.
        QVERIFY(arcsAfterOneCycle > 0);
        QCOMPARE(mark->arcRenders(), arcsAfterOneCycle);
        mark->setAnimate(false);
        QVERIFY(!regions.painted.isEmpty());
        // Every frame's repaint stays right of the mark's stroke tip; the outline was not redrawn.
        QVERIFY2(regions.painted.boundingRect().left() >= 64,
                 qPrintable(QString::number(regions.painted.boundingRect().left())));
        QCOMPARE(mark->markRenders(), 1);

        // The rendered outline holds the old colour, so a new colour has to discard it and render
        // once more.
        mark->setColor(Qt::green);
        QCoreApplication::processEvents();
        QTRY_COMPARE(mark->markRenders(), 2);
    }
};

// Widgets need a full QApplication, which this macro creates when the widgets module is in use.
QTEST_MAIN(TestRingingMark)
#include "tst_ringing_mark.moc"
