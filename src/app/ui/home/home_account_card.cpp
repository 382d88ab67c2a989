/*
 * Shows the paired server and the device id as selectable text, above a button that raises the
 * unpair signal. The constructor builds the widgets once without values; refresh fills them from
 * the view's store and gives the button its icon, so it has to run before the card is of use. The
 * card only signals the wish to unpair and changes no pairing itself.
 */
#include "ui/home/home_account_card.h"

#include "ui/theme.h"
#include "ui/widgets/glyph.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace tallowin {

HomeAccountCard::HomeAccountCard(QWidget *parent) : HomeCard(parent)
{
    _sectionTitle(u"Account"_s, u"Where this device is paired, and how that pairing names it."_s);
    _server = _accountFact(u"Server"_s, false);
    _deviceId = _accountFact(u"Device id"_s, true);
    _unpair = new QPushButton(u"Unpair this device"_s);
    _unpair->setProperty("role", u"outlined"_s);
    _unpair->setProperty("tone", u"danger"_s);
    _unpair->setIconSize(QSize(24, 18)); // the glyph centred: room before the label
    _unpair->setCursor(Qt::PointingHandCursor);
    connect(_unpair, &QPushButton::clicked, this, &HomeAccountCard::unpair);
    auto row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 0);
    row->addWidget(_unpair);
    row->addStretch();
    _body->addLayout(row);
}

QLabel *HomeAccountCard::_accountFact(const QString &label, bool monospaced)
{
    auto column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(_caption(label));
    auto value = _text({});
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Must follow setTextInteractionFlags, which sets a focus policy of its own; this one lets the
    // Tab key reach the value.
    value->setFocusPolicy(Qt::StrongFocus);
    value->setCursor(Qt::IBeamCursor);
    value->setAccessibleDescription(label);
    if (monospaced) {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(value->font().pointSizeF() * 0.95);
        value->setFont(mono);
    }
    column->addWidget(value);
    _body->addLayout(column);
    return value;
}

void HomeAccountCard::refresh(const HomeView &view)
{
    const QString server = view.store.baseUrl();
    if (_server->text() != server) // keeps a selection the user is making
        _server->setText(server);
    _server->setAccessibleName(u"Server: "_s + server);
    const QString id = view.store.deviceId().value_or(QString());
    // A missing and an empty id both show as a dash, which deviceId() then returns too.
    const QString shown = id.isEmpty() ? u"\u2014"_s : id;
    if (_deviceId->text() != shown)
        _deviceId->setText(shown);
    _deviceId->setAccessibleName(u"Device id: "_s + shown);
    // Made anew on each refresh because its colour comes from the view's colours.
    _unpair->setIcon(glyphIcon(Glyph::linkOff, view.colors.danger));
}

QString HomeAccountCard::server() const
{
    return _server->text();
}

QString HomeAccountCard::deviceId() const
{
    return _deviceId->text();
}

} // namespace tallowin
