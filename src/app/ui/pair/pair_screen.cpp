#include "ui/pair/pair_screen.h"

#include "core/async.h"
#include "core/failure.h"
#include "link/api_client.h"
#include "link/server_address.h"
#include "ui/theme.h"
#include "ui/widgets/spinner.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSysInfo>
#include <QVBoxLayout>

#include <optional>

using namespace Qt::StringLiterals;

namespace tallowin {

namespace {

constexpr int kColumnWidth = 400;

// A bell with sound waves on both sides, painted in the accent colour so it follows the look.
class BellIcon : public QWidget {
public:
    explicit BellIcon(QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(64, 64);
        setAccessibleName(u"Tallowin"_s);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor accent = AppTheme::c(this).accent;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Drawn on a 24-unit grid, scaled to the widget.
        p.scale(width() / 24.0, height() / 24.0);

        QPainterPath bell;
        bell.moveTo(12, 3.2);
        bell.cubicTo(15.6, 3.2, 17.6, 5.9, 17.6, 9.6);
        bell.lineTo(17.6, 14.2);
        bell.lineTo(19.6, 16.6);
        bell.lineTo(19.6, 17.6);
        bell.lineTo(4.4, 17.6);
        bell.lineTo(4.4, 16.6);
        bell.lineTo(6.4, 14.2);
        bell.lineTo(6.4, 9.6);
        bell.cubicTo(6.4, 5.9, 8.4, 3.2, 12, 3.2);
        bell.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawPath(bell);
        p.drawEllipse(QPointF(12, 2.6), 1.3, 1.3);
        // The clapper below the rim.
        QPainterPath clapper;
        clapper.moveTo(9.8, 18.6);
        clapper.arcTo(QRectF(9.8, 17.4, 4.4, 4.4), 180, 180);
        clapper.closeSubpath();
        p.drawPath(clapper);

        // Two waves on each side.
        QPen wave(accent, 1.5, Qt::SolidLine, Qt::RoundCap);
        p.setPen(wave);
        p.setBrush(Qt::NoBrush);
        const QPointF centre(12, 10);
        for (const qreal radius : {8.6, 11.4}) {
            const QRectF arc(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
            const int span = radius < 10 ? 40 : 34;
            // Qt angles: 1/16 degree, counter-clockwise from three o'clock.
            p.drawArc(arc, (20 - span / 2) * 16, span * 16);
            p.drawArc(arc, (160 - span / 2) * 16, span * 16);
        }
    }
};

// The tinted box that holds the error text.
class ErrorBox : public QFrame {
public:
    explicit ErrorBox(QWidget *parent = nullptr) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor danger = AppTheme::c(this).danger;
        QColor fill = danger;
        fill.setAlphaF(0.12f);
        QColor outline = danger;
        outline.setAlphaF(0.45f);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(outline, 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

QLabel *fieldLabel(const QString &text, QLineEdit *field)
{
    auto label = new QLabel(text);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

} // namespace

QValidator::State UpperCaseFormatter::validate(QString &input, int &pos) const
{
    input = input.toUpper();
    // Upper case may be longer (ß becomes SS): the cursor stays where it was, within the text.
    pos = qMin(pos, int(input.size()));
    return Acceptable;
}

QString PairScreen::defaultDeviceName()
{
#if defined(Q_OS_MACOS)
    return u"Mac"_s;
#else
    const QString host = QSysInfo::machineHostName().trimmed();
    return host.isEmpty() ? u"Linux"_s : host;
#endif
}

PairScreen::PairScreen(Store store, PairedCallback paired, QWidget *parent)
    : QWidget(parent), _store(std::move(store)), _paired(std::move(paired)),
      _serverController(new QLineEdit(_store.baseUrl())),
      _nameController(new QLineEdit(defaultDeviceName())), _codeField(new QLineEdit),
      _errorBox(new ErrorBox), _errorLabel(new QLabel), _pairButton(new QPushButton),
      _spinner(new Spinner(nullptr, 18)), _scroll(new QScrollArea)
{
    setObjectName(u"pairScreen"_s);
    setProperty("role", u"page"_s);
    setAttribute(Qt::WA_StyledBackground);

    auto bell = new BellIcon;

    auto title = new QLabel(u"Tallowin"_s);
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    titleFont.setPointSizeF(22);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);

    auto explanation =
        new QLabel(u"Open the web console, generate a pairing code, and type it below."_s);
    explanation->setProperty("role", u"muted"_s);
    explanation->setAlignment(Qt::AlignHCenter);
    explanation->setWordWrap(true);
    // Two even lines rather than a full line and a stray word.
    explanation->setFixedWidth(
        int(explanation->fontMetrics().horizontalAdvance(explanation->text()) * 0.56));

    _serverController->setObjectName(u"server"_s);
    _serverController->setPlaceholderText(u"https://alerts.example.com"_s);
    _serverController->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase |
                                           Qt::ImhNoPredictiveText);

    _nameController->setObjectName(u"name"_s);

    _codeField->setObjectName(u"code"_s);
    _codeField->setPlaceholderText(u"R4TW-8HNZ"_s);
    _codeField->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText);
    _codeField->setAlignment(Qt::AlignCenter);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF() * 1.2);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    _codeField->setFont(mono);
    _codeField->setValidator(new UpperCaseFormatter(_codeField));

    _errorBox->setObjectName(u"errorBox"_s);
    _errorLabel->setObjectName(u"error"_s);
    // The server's own message may be shown here: as it was sent, never as markup.
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setProperty("tone", u"danger"_s);
    _errorLabel->setWordWrap(true);
    _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto errorLayout = new QVBoxLayout(_errorBox);
    errorLayout->setContentsMargins(14, 10, 14, 10);
    errorLayout->addWidget(_errorLabel);

    _pairButton->setObjectName(u"pair"_s);
    _pairButton->setAccessibleName(u"Pair this device"_s);
    _pairButton->setAutoDefault(false);
    auto inButton = new QHBoxLayout(_pairButton);
    inButton->setContentsMargins(0, 0, 0, 0);
    inButton->addWidget(_spinner, 0, Qt::AlignCenter);

    // One narrow column, centred both ways while it fits, scrolling when the window is short.
    auto column = new QWidget;
    column->setMaximumWidth(kColumnWidth);
    auto form = new QVBoxLayout(column);
    form->setContentsMargins(24, 32, 24, 32);
    form->setSpacing(0);
    form->addStretch(1);
    form->addWidget(bell, 0, Qt::AlignHCenter);
    form->addSpacing(14);
    form->addWidget(title);
    form->addSpacing(8);
    form->addWidget(explanation, 0, Qt::AlignHCenter);
    form->addSpacing(28);
    const std::pair<QString, QLineEdit *> fields[] = {
        {u"Server address"_s, _serverController},
        {u"Name this device"_s, _nameController},
        {u"Pairing code"_s, _codeField},
    };
    bool first = true;
    for (const auto &[text, field] : fields) {
        if (!first)
            form->addSpacing(16);
        first = false;
        form->addWidget(fieldLabel(text, field));
        form->addSpacing(6);
        form->addWidget(field);
    }
    // The box brings its own gap, so a hidden box leaves none.
    auto errorSlot = new QWidget;
    auto slotLayout = new QVBoxLayout(errorSlot);
    slotLayout->setContentsMargins(0, 16, 0, 0);
    slotLayout->addWidget(_errorBox);
    _errorBox->setParent(errorSlot);
    form->addWidget(errorSlot);
    form->addSpacing(24);
    form->addWidget(_pairButton);
    form->addStretch(1);

    auto content = new QWidget;
    auto centre = new QHBoxLayout(content);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    centre->addWidget(column, 100);
    centre->addStretch(1);

    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a keyboard stop of its own: it would be a silent one, with nothing to read or press. It
    // still scrolls the focused field into view.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setWidget(content);
    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scroll);

    setTabOrder(_serverController, _nameController);
    setTabOrder(_nameController, _codeField);
    setTabOrder(_codeField, _pairButton);

    // Return walks down the form; in the code field it pairs.
    connect(_serverController, &QLineEdit::returnPressed, _nameController,
            [this] { _nameController->setFocus(Qt::TabFocusReason); });
    connect(_nameController, &QLineEdit::returnPressed, _codeField,
            [this] { _codeField->setFocus(Qt::TabFocusReason); });
    connect(_codeField, &QLineEdit::returnPressed, this, &PairScreen::_submit);
    connect(_pairButton, &QPushButton::clicked, this, &PairScreen::_submit);
    connect(&AppTheme::instance(), &AppTheme::changed, this, &PairScreen::refresh);
    // In a short window, whatever takes the focus scrolls into view (Tab does that by itself,
    // Return and clicks do not).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && _scroll->isAncestorOf(now))
            _scroll->ensureWidgetVisible(now);
    });

    refresh();
}

void PairScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The server and the name come filled in; the code is what is left to type.
    if (!_focused) {
        _focused = true;
        (_serverController->text().trimmed().isEmpty() ? _serverController : _codeField)
            ->setFocus(Qt::OtherFocusReason);
    }
}

void PairScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A look given to this screen (or an ancestor) directly changes the palette, not the app's.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void PairScreen::refresh()
{
    const bool newError = !_error.isEmpty() && _errorLabel->text() != _error;
    _errorBox->parentWidget()->setVisible(!_error.isEmpty());
    _errorLabel->setText(_error);
    if (newError) {
        // Once laid out, a new message is brought into view: below the fields it may be out of
        // sight in a short window.
        QMetaObject::invokeMethod(
            this, [this] { _scroll->ensureWidgetVisible(_errorBox); }, Qt::QueuedConnection);
    }
    _pairButton->setEnabled(!_busy);
    _pairButton->setText(_busy ? QString() : u"Pair this device"_s);
    _pairButton->setAccessibleDescription(_busy ? u"Pairing"_s : QString());
    _spinner->setColor(AppTheme::c(this).accent);
    _spinner->setVisible(_busy);
}

void PairScreen::_submit()
{
    if (_busy)
        return;
    runDetached(_pair(), u"pairing failed: "_s);
}

QCoro::Task<void> PairScreen::_pair()
{
    const QString server = _serverController->text().trimmed();
    const QString code = _codeField->text().trimmed().toUpper();
    if (server.isEmpty() || code.isEmpty()) {
        _error = u"Enter the server address and your pairing code."_s;
        refresh();
        co_return;
    }
    // Refused before anything is stored or sent: the code, then the token, would go there.
    const ServerAddress address = ServerAddress::check(server);
    if (!address.isAcceptable()) {
        _error = address.problem();
        refresh();
        co_return;
    }
    _busy = true;
    _error.clear();
    refresh();

    // Everything the attempt needs after its first wait is taken now: the screen may be gone by
    // then, and with it every member.
    const QPointer<PairScreen> self(this);
    Store store = _store;
    const PairedCallback paired = _paired;
    const QString typedName = _nameController->text().trimmed();
    const QString sentName = typedName.isEmpty() ? defaultDeviceName() : typedName;

    std::optional<QString> failure;
    try {
        co_await store.setBaseUrl(address.url());
    } catch (const std::exception &e) {
        failure = errorText(e);
    } catch (...) {
        failure = u"Pairing failed."_s;
    }
    if (!failure) {
        ApiClient client(store.baseUrl(), std::nullopt);
        try {
            const QJsonObject reply = co_await client.pair(code, sentName);
            const QJsonValue token = reply.value(u"device_token"_s);
            const QJsonValue deviceId = reply.value(u"device_id"_s);
            if (!token.isString() || !deviceId.isString())
                throw Failure(u"The server's answer has no device token."_s);
            // Kept even when the screen has gone meanwhile: the server has used up the code.
            co_await store.savePairing(deviceId.toString(), typedName, token.toString());
            // The shell that gave the callback may be gone with the screen.
            if (self)
                co_await paired();
        } catch (const std::exception &e) {
            failure = errorText(e);
        } catch (...) {
            failure = u"Pairing failed."_s;
        }
        client.close();
    }
    if (!self)
        co_return;
    if (failure)
        _error = *failure;
    _busy = false;
    refresh();
}

} // namespace tallowin
