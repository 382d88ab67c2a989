#pragma once

#include <QColor>
#include <QPushButton>

namespace tallowin {

// "Acknowledge": filled with the text colour, its label in the card colour; Return and Space
// press it.
class AcknowledgeButton : public QPushButton {
public:
    explicit AcknowledgeButton(const QFont &font, QWidget *parent = nullptr);
    void setColors(const QColor &fill, const QColor &label);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QColor _fill = Qt::white;
    QColor _label = Qt::black;
};

} // namespace tallowin
