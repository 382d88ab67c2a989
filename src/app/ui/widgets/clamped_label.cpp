/*
 * Shows word-wrapped text limited to a number of lines, with the overflow elided on the last one.
 * _lines does the wrapping and clamping for a given width, and the height, the painting and
 * shownText all derive from it, so they agree for the same width. It runs afresh on each call,
 * which is why setters and font changes have no cache to reset.
 */
#include "ui/widgets/clamped_label.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace tallowin {

ClampedLabel::ClampedLabel(int maxLines, QWidget *parent) : QWidget(parent), _maxLines(maxLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedLabel::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ClampedLabel::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    update();
}

QStringList ClampedLabel::_lines(int width) const
{
    QStringList lines;
    if (_text.isEmpty() || width <= 0)
        return lines;
    QString flat = _text;
    // QTextLayout breaks at LineSeparator, not at '\n'. The swap is one character for one, so line
    // offsets index flat directly.
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With a maximum of 3, two lines wrap normally and the third, begun when lines.size() is
        // 2, takes the rest. Remaining breaks become spaces because that rest is drawn as a single
        // line; if it fits, elidedText returns it uncut.
        if (lines.size() == _maxLines - 1) {
            // The last allowed line takes the rest of the text, cut with an ellipsis.
            const QString rest = flat.mid(line.textStart()).replace(QChar::LineSeparator, u' ');
            lines << fontMetrics().elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QString ClampedLabel::shownText() const
{
    return _lines(width()).join(QLatin1Char('\n'));
}

int ClampedLabel::heightForWidth(int width) const
{
    return int(_lines(width).size()) * fontMetrics().lineSpacing();
}

QSize ClampedLabel::sizeHint() const
{
    const int w = std::min(fontMetrics().horizontalAdvance(_text), 400);
    // Text wider than 400 px is measured as wrapped at 400. The floor of 1 is there because _lines
    // returns nothing for a width of 0.
    return {w, heightForWidth(std::max(w, 1))};
}

QSize ClampedLabel::minimumSizeHint() const
{
    return {40, _text.isEmpty() ? 0 : fontMetrics().lineSpacing()};
}

void ClampedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Until a valid colour is set, the text follows the widget's palette.
    p.setPen(_color.isValid() ? _color : palette().color(foregroundRole()));
    const QStringList lines = _lines(width());
    const int step = fontMetrics().lineSpacing();
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QRect(0, i * step, width(), step), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
}

void ClampedLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace tallowin
