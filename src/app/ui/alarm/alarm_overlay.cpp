#include "ui/alarm/alarm_overlay.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/shown_text.h"
#include "platform/screen_wake_lock.h"
#include "ui/alarm/ringing_mark.h"
#include "ui/theme.h"
#include "ui/widgets/card_text.h"
#include "ui/widgets/chip_flow.h"
#include "ui/widgets/pill.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

constexpr int OuterMargin = 24;
constexpr int MaxCardWidth = 420;
constexpr int MinCardWidth = 260;
constexpr qreal CardRadius = 16;
constexpr int ShadowOffsetY = 10;
constexpr qreal ShadowBlur = 32;
constexpr qreal ShadowOpacity = 0.25;
constexpr int MaxChips = 6;
constexpr int ButtonPadY = 14;
constexpr qreal ButtonRadius = 8;

const QColor DarkText = QColor::fromRgba(0xFF06101D);
const QColor WhiteText = QColor::fromRgba(0xFFFFFFFF);

QColor faded(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// Channel by channel, alpha included.
QColor blend(const QColor &a, const QColor &b, qreal t)
{
    auto mix = [t](int x, int y) { return qRound(x + (y - x) * t); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                  mix(a.alpha(), b.alpha()));
}

QFont systemFont(qreal points, int weight = QFont::Normal,
                 QFontDatabase::SystemFont kind = QFontDatabase::GeneralFont)
{
    QFont f = QFontDatabase::systemFont(kind);
    f.setPointSizeF(points);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Gaussian-like blur of an image's alpha by three box passes each way (premultiplied black).
void blurAlpha(QImage &image, int radius)
{
    if (radius < 1)
        return;
    const int w = image.width();
    const int h = image.height();
    QList<int> line(qMax(w, h));
    auto pass = [&](bool horizontal) {
        const int count = horizontal ? h : w;
        const int length = horizontal ? w : h;
        for (int n = 0; n < count; ++n) {
            auto at = [&](int i) -> uchar & {
                const int x = horizontal ? i : n;
                const int y = horizontal ? n : i;
                return reinterpret_cast<uchar *>(image.scanLine(y))[x * 4 + 3];
            };
            for (int i = 0; i < length; ++i)
                line[i] = at(i);
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < length) ? line[i] : 0;
            const int width = 2 * radius + 1;
            for (int i = 0; i < length; ++i) {
                at(i) = uchar(sum / width);
                const int out = i - radius;
                const int in = i + radius + 1;
                sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

// A flat opaque rectangle in the card colour (see CardSurface and CardBody).
class CardFill : public QWidget {
public:
    explicit CardFill(QWidget *parent = nullptr) : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void setColor(const QColor &color)
    {
        if (color == _color)
            return;
        _color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.fillRect(event->rect(), _color);
    }

private:
    QColor _color = Qt::black;
};

// The card: a rounded rectangle in the card colour. Its content is laid out by a QVBoxLayout.
// Two opaque fills (across and down) cover all of it but the four rounded corners, so that a new
// colour repaints the window below the card only there, not the whole card's area.
class CardSurface : public QWidget {
public:
    explicit CardSurface(QWidget *parent = nullptr)
        : QWidget(parent), _across(new CardFill(this)), _down(new CardFill(this))
    {
        for (CardFill *fill : {_across, _down})
            fill->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColor(const QColor &color)
    {
        if (color == _color)
            return;
        _color = color;
        // A see-through colour must show what is below: the fills would hide it.
        const bool opaque = color.alpha() == 255;
        for (CardFill *fill : {_across, _down}) {
            fill->setColor(color);
            fill->setVisible(opaque);
        }
        update();
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The rounded corners end this far in: beyond it the card's edges are straight.
        const int r = int(std::ceil(CardRadius));
        _across->setGeometry(0, r, width(), qMax(0, height() - 2 * r));
        _down->setGeometry(r, 0, qMax(0, width() - 2 * r), height());
        _across->lower();
        _down->lower();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawRoundedRect(QRectF(rect()), CardRadius, CardRadius);
    }

private:
    QColor _color;
    CardFill *_across;
    CardFill *_down;
};

// Everything inside the card's margins, on the flat part of the card: it paints the card colour
// itself and is opaque, so a new colour repaints only the card, never the window below it.
using CardBody = CardFill;

// The scroll area's content: places the card in the middle, 24 from every edge, at most 420
// wide, and draws its soft shadow.
class CardHost : public QWidget {
public:
    explicit CardHost(QWidget *parent = nullptr) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setCard(QWidget *card) { _card = card; }

    static int cardWidthFor(int hostWidth)
    {
        return qBound(MinCardWidth, hostWidth - 2 * OuterMargin, MaxCardWidth);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return _card->heightForWidth(cardWidthFor(width)) + 2 * OuterMargin;
    }
    QSize sizeHint() const override
    {
        return {MaxCardWidth + 2 * OuterMargin, heightForWidth(MaxCardWidth + 2 * OuterMargin)};
    }
    // The height follows the width (heightForWidth); the scroll area asks for it.
    QSize minimumSizeHint() const override
    {
        return {MinCardWidth + 2 * OuterMargin, 2 * OuterMargin};
    }
    void placeCard()
    {
        const int cw = cardWidthFor(width());
        const int ch = _card->heightForWidth(cw);
        const int x = qMax(OuterMargin, (width() - cw) / 2);
        const int y = qMax(OuterMargin, (height() - ch) / 2);
        _card->setGeometry(x, y, cw, ch);
    }

protected:
    void resizeEvent(QResizeEvent *) override { placeCard(); }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            placeCard();
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        const QRect card = _card->geometry();
        const qreal dpr = devicePixelRatioF();
        // Spread of the blur: about three standard deviations (a blur radius of 32 is a sigma
        // of about 19).
        const qreal sigma = ShadowBlur * 0.57735 + 0.5;
        const int pad = int(std::ceil(3 * sigma));
        if (_shadow.isNull() || _shadowFor != card.size() || _shadow.devicePixelRatio() != dpr) {
            const QSize size = card.size() + QSize(2 * pad, 2 * pad);
            QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter p(&image);
                p.setRenderHint(QPainter::Antialiasing);
                p.scale(dpr, dpr);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 0, qRound(255 * ShadowOpacity)));
                p.drawRoundedRect(QRectF(pad, pad, card.width(), card.height()), CardRadius,
                                  CardRadius);
            }
            blurAlpha(image, qMax(1, qRound(sigma * dpr - 0.5)));
            image.setDevicePixelRatio(dpr);
            _shadow = image;
            _shadowFor = card.size();
        }
        QPainter p(this);
        p.drawImage(QPointF(card.x() - pad, card.y() - pad + ShadowOffsetY), _shadow);
    }

private:
    QWidget *_card = nullptr;
    QImage _shadow;
    QSize _shadowFor;
};

// "Acknowledge": filled with the text colour, its label in the card colour; Return and Space
// press it.
class AcknowledgeButton : public QPushButton {
public:
    explicit AcknowledgeButton(QWidget *parent = nullptr) : QPushButton(u"Acknowledge"_s, parent)
    {
        setFont(systemFont(15, QFont::Bold));
        setAccessibleName(u"Acknowledge"_s);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setColors(const QColor &fill, const QColor &label)
    {
        if (fill == _fill && label == _label)
            return;
        _fill = fill;
        _label = label;
        update();
    }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 48, fm.height() + 2 * ButtonPadY};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        QColor fill = _fill;
        if (isDown())
            fill = blend(_fill, _label, 0.18);
        else if (underMouse())
            fill = blend(_fill, _label, 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, ButtonRadius, ButtonRadius);
        if (hasFocus()) {
            // An inner ring in the label's colour: the key that acknowledges is visibly here.
            p.setPen(QPen(faded(_label, 0.55), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(3, 3, -3, -3), ButtonRadius - 2, ButtonRadius - 2);
        }
        p.setPen(_label);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !event->isAutoRepeat()) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }

private:
    QColor _fill = Qt::white;
    QColor _label = Qt::black;
};

} // namespace

AlarmOverlay::AlarmOverlay(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(u"Alarm"_s);
    _build();
    hide();
    if (parent) {
        parent->installEventFilter(this);
        _fitToParent();
    }
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        _applyColours();
        _updateRunning();
        update();
    });
}

AlarmOverlay::~AlarmOverlay()
{
    if (_holdsWakeLock)
        ScreenWakeLock::instance().release();
}

void AlarmOverlay::_build()
{
    auto whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea;
    whole->addWidget(_scroll);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setAutoFillBackground(false);
    auto host = new CardHost;
    _host = host;

    auto card = new CardSurface(host);
    card->setAccessibleName(u"Alarm card"_s);
    _card = card;
    host->setCard(card);

    _mark = new RingingMark;
    _mark->setMarkSize(72);
    const QMargins reach = _mark->overflow();

    auto margins = new QVBoxLayout(card);
    // The arcs reach beyond the mark's area: its widget takes that room from the margin above it
    // and the gap below it, so the area itself sits where the card's spacing says.
    margins->setContentsMargins(28, qMax(0, 32 - reach.top()), 28, 24);
    margins->setSpacing(0);
    auto body = new CardBody;
    _body = body;
    margins->addWidget(body);
    _cardLayout = new QVBoxLayout(body);
    _cardLayout->setContentsMargins(0, 0, 0, 0);
    _cardLayout->setSpacing(0);
    _cardLayout->addWidget(_mark, 0, Qt::AlignHCenter);
    _cardLayout->addSpacing(qMax(0, 20 - reach.bottom()));

    auto provenance = new QHBoxLayout;
    provenance->setSpacing(8);
    provenance->addStretch(1);
    _source = new CardText(CardText::Elide);
    _source->setFont(systemFont(15, QFont::DemiBold));
    _slug = new CardText(CardText::Elide);
    _slug->setFont(systemFont(13));
    _missed = new Pill;
    _missed->setPointSize(11);
    _missed->setBorderOpacity(0.4);
    provenance->addWidget(_source, 0, Qt::AlignVCenter);
    provenance->addWidget(_slug, 0, Qt::AlignVCenter);
    provenance->addWidget(_missed, 0, Qt::AlignVCenter);
    provenance->addStretch(1);
    _cardLayout->addLayout(provenance);
    _cardLayout->addSpacing(14);

    _headline = new CardText(CardText::Wrap);
    _headline->setFont(systemFont(26, QFont::Bold));
    _headline->setLineHeight(1.15);
    _cardLayout->addWidget(_headline);
    _detailGap = new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _cardLayout->addItem(_detailGap);
    _detail = new CardText(CardText::Wrap);
    _detail->setFont(systemFont(15));
    _cardLayout->addWidget(_detail);
    _chipsGap = new QSpacerItem(0, 14, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _cardLayout->addItem(_chipsGap);
    _chips = new ChipFlow;
    _chips->setObjectName(u"chips"_s);
    _chips->setFont(systemFont(12, QFont::Normal, QFontDatabase::FixedFont));
    _cardLayout->addWidget(_chips);
    _cardLayout->addSpacing(24);

    auto button = new AcknowledgeButton;
    _button = button;
    _cardLayout->addWidget(_button);
    connect(_button, &QPushButton::clicked, this, [this] {
        if (_onDismiss)
            _onDismiss(true);
    });

    _scroll->setWidget(host);
    // setWidget turns the background filling on; the backdrop must show through.
    host->setAutoFillBackground(false);
    _scroll->setFocusPolicy(Qt::NoFocus);
}

void AlarmOverlay::setOnDismiss(std::function<void(bool)> onDismiss)
{
    _onDismiss = std::move(onDismiss);
}

void AlarmOverlay::setOnCardSize(std::function<void(QSizeF)> onCardSize)
{
    _onCardSize = std::move(onCardSize);
}

void AlarmOverlay::setAlarm(const ActiveAlarm &alarm)
{
    const bool first = !_alarm.has_value();
    const bool newAlert = first || _alarm->event().id() != alarm.event().id();
    const bool newVisual = first || !(_alarm->spec().visual() == alarm.spec().visual());
    _alarm = alarm;
    _refresh();
    if (newAlert) {
        // A new alert is a new card: its own animation, its own duration, its own size.
        _measured = false;
        _painted = false;
        _startUp();
    } else if (newVisual) {
        _setUpAnimation();
    }
    _applyColours();
    if (isHidden()) {
        _fitToParent();
        show();
    }
    raise();
    _button->setFocus(Qt::OtherFocusReason);
    _updateRunning();
    _scheduleMeasure();
}

void AlarmOverlay::clearAlarm()
{
    _alarm.reset();
    _autoDismiss.reset();
    _measured = false;
    hide();
    _updateRunning();
}

void AlarmOverlay::setShowVisual(bool showVisual)
{
    if (showVisual == _showVisual)
        return;
    _showVisual = showVisual;
    _mark->setAnimate(showVisual);
    _applyColours();
    _updateRunning();
}

void AlarmOverlay::_startUp()
{
    _setUpAnimation();
    _autoDismiss.reset();
    const int duration = _alarm->spec().visual().durationMs();
    if (duration > 0) {
        _autoDismiss = Clock::instance().singleShot(duration, [this] {
            if (_alarm && !_alarm->spec().notify().requireAck() && _onDismiss)
                _onDismiss(false);
        });
    }
}

void AlarmOverlay::_setUpAnimation()
{
    const ChimeVisual &visual = _alarm->spec().visual();
    _periodMs = periodMs(visual.hz());
    if (!_controller) {
        _controller = new QVariantAnimation(this);
        _controller->setLoopCount(-1);
        connect(_controller, &QVariantAnimation::valueChanged, this,
                [this](const QVariant &value) { setAnimationValue(value.toReal()); });
        _frames = new QTimer(this);
        _frames->setSingleShot(true);
        _frames->setTimerType(Qt::PreciseTimer);
        connect(_frames, &QTimer::timeout, this, &AlarmOverlay::_frame);
    }
    _frames->stop();
    _framesOn = false;
    _controller->setKeyValues({});
    if (visual.mode() == u"pulse"_s) {
        // There and back, one period each way.
        _controller->setDuration(2 * _periodMs);
        _controller->setKeyValueAt(0, 0.0);
        _controller->setKeyValueAt(0.5, 1.0);
        _controller->setKeyValueAt(1, 0.0);
    } else {
        _controller->setDuration(_periodMs);
        _controller->setKeyValueAt(0, 0.0);
        _controller->setKeyValueAt(1, 1.0);
    }
    _timeBefore = 0;
    _controller->setCurrentTime(0);
    _value = 0;
}

bool AlarmOverlay::isAnimating() const
{
    return _framesOn;
}

qint64 AlarmOverlay::_animationTime() const
{
    return _timeBefore + (_framesOn ? _clock.elapsed() : 0);
}

void AlarmOverlay::_scheduleFrame()
{
    qint64 delay = _pulseFrameMs;
    if (_alarm->spec().visual().mode() == u"flash"_s) {
        // The colour changes half way through the period (from the value 0.5 on) and at its end.
        const qint64 half = (_periodMs + 1) / 2;
        const qint64 at = _animationTime() % _periodMs;
        delay = at < half ? half - at : _periodMs - at;
    }
    _frames->start(int(delay));
}

void AlarmOverlay::_frame()
{
    // Wrapped at a whole number of loops, the animation's int time never overflows.
    const qint64 wrap = qint64(_controller->duration()) << 20;
    _controller->setCurrentTime(int(_animationTime() % wrap));
    _scheduleFrame();
}

void AlarmOverlay::_updateRunning()
{
    const bool shown = _alarm.has_value() && isVisible();
    const QString mode = _alarm ? _alarm->spec().visual().mode() : QString();
    const bool animated = mode == u"flash"_s || mode == u"pulse"_s;
    // Two colours that look the same (or a pulse too slow to move a channel) need no frames.
    const double repaints =
        _alarm ? cardRepaintsPerSecond(_alarm->spec().visual(), _periodMs, AppTheme::c(this)) : 0;
    const bool run = shown && _showVisual && animated && _controller && repaints > 0;
    if (run) {
        _pulseFrameMs = qMax(16, int(std::lround(1000.0 / repaints)));
        if (!_framesOn) {
            _framesOn = true;
            _clock.start();
            _scheduleFrame();
        }
    } else if (_framesOn) {
        _timeBefore = _animationTime();
        _framesOn = false;
        _frames->stop();
    }
    // A card that repaints itself often repaints the mark with it: the arcs need no frames of
    // their own then (one repaint and one flush per frame instead of two).
    const bool drive = run && repaints >= 20;
    if (drive && !_mark->driven())
        _wavesAt = _controller->currentTime();
    _mark->setDriven(drive);

    if (shown && !_holdsWakeLock) {
        ScreenWakeLock::instance().acquire(u"An alarm is showing"_s);
        _holdsWakeLock = true;
    } else if (!shown && _holdsWakeLock) {
        ScreenWakeLock::instance().release();
        _holdsWakeLock = false;
    }
}

void AlarmOverlay::setAnimationValue(qreal value)
{
    if (value == _value)
        return;
    _value = value;
    const QColor card = _cardColor;
    _applyColours();
    if (_mark->driven() && _cardColor != card && _controller) {
        // The card repaints, the mark with it: the arcs move on by the time since their last move.
        const int now = _controller->currentTime();
        const int elapsed = qMax(0, now - _wavesAt);
        _wavesAt = now;
        _mark->setProgress(
            std::fmod(_mark->progress() + qreal(elapsed) / RingingMark::WavePeriodMs, 1.0));
    }
}

void AlarmOverlay::_refresh()
{
    const RingEvent &event = _alarm->event();
    const bool named = event.sourceName().has_value();
    _source->setText(shownText(named ? *event.sourceName() : event.chime()));
    _slug->setText(shownText(event.chime()));
    _slug->setVisible(named);
    _missed->set(u"missed while offline"_s, _missed->color());
    _missed->setVisible(event.replay());

    _headline->setText(_alarm->headline());
    const QString detail = _alarm->detail();
    _detail->setText(detail);
    _detail->setVisible(!detail.isEmpty());
    _detailGap->changeSize(0, detail.isEmpty() ? 0 : 10, QSizePolicy::Minimum, QSizePolicy::Fixed);

    QStringList chips;
    for (const auto &[name, text] : event.vars()) {
        if (chips.size() == MaxChips)
            break;
        chips.append(shownText(name + u": "_s + text));
    }
    _chips->setTexts(chips);
    _chips->setVisible(!chips.isEmpty());
    _chipsGap->changeSize(0, chips.isEmpty() ? 0 : 14, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _cardLayout->invalidate();
    _card->setAccessibleName(_alarm->headline());
}

void AlarmOverlay::_applyColours()
{
    const AppColors &colors = AppTheme::c(this);
    const ChimeVisual visual = _alarm ? _alarm->spec().visual() : ChimeVisual();
    const QColor card = cardColorFor(visual, _showVisual, _value, colors);
    const QColor text = contrast(card);
    const QColor mark = markColour(card, text, colors);
    if (card == _cardColor && text == _textColor && mark == _markColor)
        return;
    _cardColor = card;
    _textColor = text;
    _markColor = mark;
    static_cast<CardSurface *>(_card)->setColor(card);
    static_cast<CardBody *>(_body)->setColor(card);
    _mark->setColor(mark);
    _mark->setBackground(card);
    const QColor line = faded(text, 0.75);
    _source->setColor(line);
    _slug->setColor(faded(text, 0.6));
    _missed->set(_missed->text(), line);
    _headline->setColor(text);
    _detail->setColor(faded(text, 0.85));
    _chips->setColor(text);
    static_cast<AcknowledgeButton *>(_button)->setColors(text, card);
}

void AlarmOverlay::_scheduleMeasure()
{
    if (_measured || _measureQueued)
        return;
    _measureQueued = true;
    // After the frame that lays the card out.
    QTimer::singleShot(0, this, [this] {
        _measureQueued = false;
        _measureCard();
    });
}

void AlarmOverlay::_measureCard()
{
    if (_measured || !_alarm || !isVisible())
        return;
    static_cast<CardHost *>(_host)->placeCard();
    const QSize size = _card->size();
    if (size.isEmpty())
        return;
    _measured = true;
    if (_onCardSize)
        _onCardSize(QSizeF(size));
}

void AlarmOverlay::_fitToParent()
{
    if (auto parent = parentWidget())
        setGeometry(parent->rect());
}

void AlarmOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), faded(AppTheme::c(this).bg, 0.82));
    // Paints come only while the window is on screen: this is when the alarm is first seen
    // (the card's own widgets follow in the same pass).
    if (_alarm && !_painted) {
        _painted = true;
        logLine(u"card painted "_s + _alarm->event().id());
    }
}

void AlarmOverlay::showEvent(QShowEvent *)
{
    _watchKeys(true);
    // Also when the window itself comes up: a card set while the window was hidden (started into
    // the tray) gave the focus to a button that was not on screen yet.
    _takeFocus();
    _updateRunning();
    _scheduleMeasure();
}

void AlarmOverlay::hideEvent(QHideEvent *)
{
    _watchKeys(false);
    _updateRunning();
}

void AlarmOverlay::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        _takeFocus();
    QWidget::changeEvent(event);
}

void AlarmOverlay::_takeFocus()
{
    if (_alarm && isVisible())
        _button->setFocus(Qt::ActiveWindowFocusReason);
}

void AlarmOverlay::_watchKeys(bool on)
{
    QWidget *top = on ? window() : nullptr;
    if (top == _keyWindow)
        return;
    if (_keyWindow)
        _keyWindow->removeEventFilter(this);
    _keyWindow = top;
    if (_keyWindow)
        _keyWindow->installEventFilter(this);
}

bool AlarmOverlay::_windowKey(QKeyEvent *key)
{
    if (!_alarm || !isVisible() || (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)))
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // The card covers the window: a key that missed the button (the window had no focus
        // widget, or one behind the card) is still meant for it.
        if (!key->isAutoRepeat())
            _button->click();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        _button->setFocus(Qt::TabFocusReason);
        return true;
    default:
        return false;
    }
}

bool AlarmOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _fitToParent();
    if (watched == _keyWindow && event->type() == QEvent::KeyPress &&
        _windowKey(static_cast<QKeyEvent *>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool AlarmOverlay::focusNextPrevChild(bool)
{
    // The card has one control; Tab must not wander to the screen behind it.
    _button->setFocus(Qt::TabFocusReason);
    return true;
}

QString AlarmOverlay::sourceText() const
{
    return _source->text();
}

QString AlarmOverlay::slugText() const
{
    return _slug->isHidden() ? QString() : _slug->text();
}

bool AlarmOverlay::showsMissedPill() const
{
    return !_missed->isHidden();
}

QString AlarmOverlay::headlineText() const
{
    return _headline->text();
}

QString AlarmOverlay::detailText() const
{
    return _detail->isHidden() ? QString() : _detail->text();
}

QStringList AlarmOverlay::chipTexts() const
{
    return _chips->isHidden() ? QStringList() : _chips->texts();
}

int AlarmOverlay::periodMs(double hz)
{
    return qBound(50, int(std::lround(1000.0 / hz)), 5000);
}

QColor AlarmOverlay::cardColorFor(const ChimeVisual &visual, bool showVisual, qreal value,
                                  const AppColors &colors)
{
    QList<QColor> list;
    for (quint32 argb : visual.colors())
        list.append(QColor::fromRgba(argb));
    if (list.isEmpty())
        list.append(colors.bg);
    if (list.size() < 2)
        list.append(colors.bg);
    const QString &mode = visual.mode();
    if (!showVisual || mode == u"none"_s)
        return colors.bg;
    if (mode == u"solid"_s)
        return list[0];
    if (mode == u"pulse"_s)
        return blend(list[0], list[1], qBound(0.0, value, 1.0));
    return value >= 0.5 ? list[1] : list[0];
}

double AlarmOverlay::cardRepaintsPerSecond(const ChimeVisual &visual, int periodMs,
                                           const AppColors &colors)
{
    const QColor from = cardColorFor(visual, true, 0, colors).toRgb();
    const QColor to = cardColorFor(visual, true, 1, colors).toRgb();
    if (from == to || periodMs <= 0)
        return 0;
    const QString &mode = visual.mode();
    if (mode == u"flash"_s)
        return 2000.0 / periodMs;
    if (mode == u"pulse"_s) {
        // Each frame that moves a channel by one step; the animation's frames are at most 60/s.
        const int steps =
            qMax(qMax(qAbs(from.red() - to.red()), qAbs(from.green() - to.green())),
                 qMax(qAbs(from.blue() - to.blue()), qAbs(from.alpha() - to.alpha())));
        return qMin(60.0, steps * 1000.0 / periodMs);
    }
    return 0;
}

double AlarmOverlay::relativeLuminance(const QColor &color)
{
    auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

QColor AlarmOverlay::contrast(const QColor &card)
{
    return relativeLuminance(card) > 0.45 ? DarkText : WhiteText;
}

QColor AlarmOverlay::markColour(const QColor &card, const QColor &text, const AppColors &colors)
{
    const QColor a = colors.alarm.toRgb();
    const QColor b = card.toRgb();
    const double dr = a.redF() - b.redF();
    const double dg = a.greenF() - b.greenF();
    const double db = a.blueF() - b.blueF();
    const double distance = std::sqrt(dr * dr + dg * dg + db * db) / std::sqrt(3.0);
    return distance < 0.25 ? text : colors.alarm;
}

} // namespace tallowin
