#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

namespace tallowin {

// A centred, wrapping group of small outlined chips of text, 8 apart in both directions. A chip
// wider than the group is cut with an ellipsis. Colours may change on every animation frame.
class ChipFlow : public QWidget {
    Q_OBJECT
public:
    explicit ChipFlow(QWidget *parent = nullptr);

    void setTexts(const QStringList &texts);
    QStringList texts() const { return _texts; }
    // Text at 90% and outline at 30% of this colour.
    void setColor(const QColor &color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QSize _chipSize(const QString &text) const;
    QList<QRect> _rects(int width) const;

    QStringList _texts;
    QColor _color = Qt::black;
};

} // namespace tallowin
