/*
 * Gives the cards of the home screen a common frame, common labels and short time texts. The
 * constructor lays out the card from top to bottom in _body; _sectionTitle() adds to that layout
 * itself, while the static helpers know no card and work only on the labels and layouts they make
 * or are given. Labels are made without a parent and get one once a layout that belongs to a
 * widget takes them in.
 */
#include "ui/home/home_card.h"

#include "core/clock.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

HomeCard::HomeCard(QWidget *parent) : QFrame(parent)
{
    setProperty("role", u"card"_s);
    _body = new QVBoxLayout(this);
    _body->setContentsMargins(18, 16, 18, 16);
    _body->setSpacing(10);
}

// Units are cut off, not rounded: 5'400'000 ms gives "1h" and 3'599'999 ms gives "59m". A negative
// duration counts as zero and gives "0m".
QString HomeCard::_short(qint64 durationMs)
{
    constexpr qint64 hour = 3'600'000;
    if (durationMs >= hour)
        return QString::number(durationMs / hour) + u'h';
    return QString::number(std::max<qint64>(durationMs, 0) / 60'000) + u'm';
}

QString HomeCard::_when(qint64 momentMs)
{
    return _when(momentMs, Clock::instance().nowMs());
}

// The smallest unit that fits wins, cut off rather than rounded: 5'400'000 ms ago is 90 minutes,
// too many for minutes, so it reads "1h ago". A moment later than nowMs gives zero or negative
// minutes and reads "just now".
QString HomeCard::_when(qint64 momentMs, qint64 nowMs)
{
    const qint64 d = nowMs - momentMs;
    const qint64 minutes = d / 60'000;
    const qint64 hours = d / 3'600'000;
    const qint64 days = d / 86'400'000;
    if (minutes < 1)
        return u"just now"_s;
    if (minutes < 60)
        return QString::number(minutes) + u"m ago"_s;
    if (hours < 24)
        return QString::number(hours) + u"h ago"_s;
    return QString::number(days) + u"d ago"_s;
}

QLabel *HomeCard::_sectionTitle(const QString &title, const QString &explanation)
{
    auto header = new QVBoxLayout;
    header->setSpacing(3);
    auto titleLabel = _text(title, "section");
    QFont f = titleLabel->font();
    f.setPointSizeF(f.pointSizeF() * 1.1);
    titleLabel->setFont(f);
    titleLabel->setAccessibleName(title);
    header->addWidget(titleLabel);
    auto explanationLabel = _text(explanation, "muted");
    header->addWidget(explanationLabel);
    _body->addLayout(header);
    setAccessibleName(title);
    return explanationLabel;
}

QLabel *HomeCard::_caption(const QString &label)
{
    auto caption = _text(label.toUpper(), "muted");
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    small.setLetterSpacing(QFont::PercentageSpacing, 106);
    small.setWeight(QFont::DemiBold);
    caption->setFont(small);
    return caption;
}

QLabel *HomeCard::_stat(QLayout *into, const QString &label)
{
    auto column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(_caption(label));
    auto value = new QLabel;
    value->setTextFormat(Qt::PlainText); // a device name the server chose, say
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = value->font();
    big.setPointSizeF(big.pointSizeF() * 1.15);
    big.setWeight(QFont::DemiBold);
    value->setFont(big);
    column->addWidget(value);
    column->addStretch();
    // In a box layout each figure gets the same stretch, so figures side by side share the width
    // evenly.
    if (auto box = qobject_cast<QBoxLayout *>(into))
        box->addLayout(column, 1);
    else
        into->addItem(column);
    return value;
}

QLabel *HomeCard::_text(const QString &text, const char *role)
{
    auto label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (role)
        label->setProperty("role", QString::fromLatin1(role));
    return label;
}

} // namespace tallowin
