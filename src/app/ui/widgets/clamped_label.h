#pragma once

#include <QColor>
#include <QWidget>

namespace tallowin {

// Word-wrapped plain text of at most a few lines; what does not fit ends in an ellipsis.
class ClampedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ClampedLabel(int maxLines, QWidget *parent = nullptr);

    void setText(const QString &text);
    void setColor(const QColor &color);
    QString text() const { return _text; }
    // The text as shown, with its line breaks (for tests and screen readers).
    QString shownText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QStringList _lines(int width) const;

    QString _text;
    QColor _color;
    int _maxLines;
};

} // namespace tallowin
