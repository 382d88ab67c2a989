/*
 * Paints plain text in a colour held by the widget itself, either wrapped over several lines or
 * cut to one. In wrap mode heightForWidth and paintEvent both take their lines from _lines, which
 * keeps its last result keyed by whole-pixel width. Whatever changes the text or the font must
 * therefore set _cachedWidth to -1, or old lines would be measured and painted. Changes that can
 * alter the size also call updateGeometry, so that the parent layout measures again.
 */
#include "ui/widgets/card_text.h"

#include <QEvent>
#include <QFontInfo>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace tallowin {

CardText::CardText(Mode mode, QWidget *parent) : QWidget(parent), _mode(mode)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(mode == Mode::wrap);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CardText::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    _cachedWidth = -1;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void CardText::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    update();
}

void CardText::setLineHeight(qreal factor)
{
    // The cached lines stay valid: the factor spaces them vertically without moving a line break.
    _lineHeightFactor = factor;
    updateGeometry();
    update();
}

void CardText::setAlignment(Qt::Alignment alignment)
{
    _alignment = alignment;
    update();
}

qreal CardText::_lineHeight() const
{
    const QFontMetricsF fm(font());
    if (_lineHeightFactor <= 0)
        return fm.height();
    return _lineHeightFactor * QFontInfo(font()).pixelSize();
}

QList<CardText::Line> CardText::_lines(qreal width) const
{
    if (int(width) == _cachedWidth)
        return _cachedLines;
    QList<Line> lines;
    if (_text.isEmpty())
        return lines;
    QTextLayout layout(_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(qMax<qreal>(1, width));
        // The space at a wrap point is trimmed before measuring, otherwise centred and
        // right-aligned lines would sit too far left.
        const QString text = _text.mid(line.textStart(), line.textLength()).trimmed();
        lines.append({text, QFontMetricsF(font()).horizontalAdvance(text)});
    }
    layout.endLayout();
    _cachedWidth = int(width);
    _cachedLines = lines;
    return lines;
}

QSize CardText::sizeHint() const
{
    const QFontMetricsF fm(font());
    const qreal width = fm.horizontalAdvance(_text);
    if (_mode == Mode::elide)
        return {int(std::ceil(width)), int(std::ceil(fm.height()))};
    // Wrapped text asks for its one-line width and lets the layout narrow it.
    return {int(std::ceil(width)), heightForWidth(int(std::ceil(width)))};
}

QSize CardText::minimumSizeHint() const
{
    const QFontMetricsF fm(font());
    if (_mode == Mode::elide) {
        const qreal ellipsis = fm.horizontalAdvance(QChar(0x2026));
        // Short text asks for no more than its own width; longer text keeps room for three
        // ellipses.
        return {int(std::ceil(qMin(ellipsis * 3, fm.horizontalAdvance(_text)))),
                int(std::ceil(fm.height()))};
    }
    return {int(std::ceil(fm.averageCharWidth() * 4)), int(std::ceil(fm.height()))};
}

int CardText::heightForWidth(int width) const
{
    if (_mode == Mode::elide)
        return sizeHint().height();
    // Empty text yields no lines but still takes the height of one.
    const qsizetype count = qMax<qsizetype>(1, _lines(width).size());
    return int(std::ceil(count * _lineHeight()));
}

void CardText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(_color);
    p.setFont(font());
    const QFontMetricsF fm(font());
    if (_mode == Mode::elide) {
        const QString shown = fm.elidedText(_text, Qt::ElideRight, width());
        p.drawText(rect(), int(_alignment | Qt::AlignVCenter), shown);
        return;
    }
    // With a 30 px line, an ascent of 19 and a descent of 5, the baseline lies (30 - 24) / 2 + 19
    // = 22 px below the line's top.
    const qreal lineHeight = _lineHeight();
    // Each line's glyphs sit in the middle of their line box.
    const qreal baseline = (lineHeight - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    qreal top = 0;
    for (const Line &line : _lines(width())) {
        qreal x = 0;
        if (_alignment & Qt::AlignHCenter)
            x = (width() - line.width) / 2;
        else if (_alignment & Qt::AlignRight)
            x = width() - line.width;
        p.drawText(QPointF(x, top + baseline), line.text);
        top += lineHeight;
    }
}

void CardText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        _cachedWidth = -1;
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace tallowin
