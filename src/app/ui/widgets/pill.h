#pragma once

#include <QColor>
#include <QWidget>

namespace tallowin {

// A small, fully rounded outline label: the text in the given colour and a lighter border of the
// same colour. Used for states ("waiting", "rang", "muted 1h", "critical").
class Pill : public QWidget {
    Q_OBJECT
public:
    explicit Pill(QWidget *parent = nullptr);
    Pill(const QString &text, const QColor &color, QWidget *parent = nullptr);

    void set(const QString &text, const QColor &color);
    QString text() const { return _text; }
    QColor color() const { return _color; }
    // Point size of the text; the pill's height follows it.
    void setPointSize(qreal points);
    // How strong the border is against the text colour (0..1).
    void setBorderOpacity(qreal opacity);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    QColor _color;
    qreal _borderOpacity = 0.5;
};

} // namespace tallowin
