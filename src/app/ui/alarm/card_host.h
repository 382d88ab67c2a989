#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>

namespace tallowin {

// The scroll area's content: places the card in the middle, 24 from every edge, at most 420
// wide, and draws its soft shadow.
class CardHost : public QWidget {
public:
    explicit CardHost(QWidget *parent = nullptr);
    void setCard(QWidget *card) { _card = card; }

    static int cardWidthFor(int hostWidth);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // The height follows the width (heightForWidth); the scroll area asks for it.
    QSize minimumSizeHint() const override;
    void placeCard();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *_card = nullptr;
    QImage _shadow;
    QSize _shadowFor;
};

} // namespace tallowin
