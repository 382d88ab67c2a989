// The senders card (empty, three senders with one ringing, a revoked trigger) and the sender
// sheet (adding, editing, an error).
#include "scenes.h"

#include "core/async.h"
#include "core/clock.h"
#include "ui/home/sender_sheet.h"
#include "ui/home/senders_card.h"
#include "ui/widgets/message_bar.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tallowin::shots {

namespace {

constexpr qint64 kMinute = 60'000;

// Accepts connections and never answers: a ring to it stays under way while the picture is taken.
QTcpServer &silentServer()
{
    static QTcpServer server;
    if (!server.isListening())
        server.listen(QHostAddress::LocalHost);
    return server;
}

QString silentUrl()
{
    return u"https://127.0.0.1:%1/t/q8v2k5m1x7"_s.arg(silentServer().serverPort());
}

void seed(int count)
{
    const qint64 now = Clock::instance().nowMs();
    const QList<Sender> all{
        Sender(u"m1"_s, u"Mum"_s, silentUrl(), u"Call me when you can"_s, {},
               now - 2 * 60 * kMinute),
        Sender(u"w2"_s, u"The workshop"_s, u"https://hub.tallowin.app/t/w0rk5h0p9x"_s,
               u"Kettle's on \u2014 come down for tea while it is hot"_s, {}, {}),
        Sender(u"o3"_s, u"On-call (platform team)"_s, u"https://hub.tallowin.app/t/0nc4ll7r2"_s, {},
               {}, {}),
    };
    QCoro::waitFor(store().saveSenders(all.mid(0, count)));
}

// The card on a page with the screen's message bar, as on the home screen.
QWidget *page(int senders)
{
    seed(senders);
    auto root = new QWidget;
    root->setProperty("role", u"page"_s);
    root->setAttribute(Qt::WA_StyledBackground);
    // As on the home screen, the page takes the first focus: no control shows a focus ring.
    root->setFocusPolicy(Qt::StrongFocus);
    auto column = new QVBoxLayout(root);
    column->setContentsMargins(16, 16, 16, 16);
    auto bar = new MessageBar(root);
    column->addWidget(new SendersCard(store(), bar));
    column->addStretch();
    return root;
}

SendersCard *cardOf(QWidget *root)
{
    return root->findChild<SendersCard *>();
}

// The button or field that a screen reader gives that name (a button's own text when it has none).
template <typename T>
T *named(QWidget *parent, const QString &name)
{
    for (T *widget : parent->findChildren<T *>()) {
        const auto button = qobject_cast<QAbstractButton *>(widget);
        if (widget->accessibleName() == name ||
            (widget->accessibleName().isEmpty() && button && button->text() == name))
            return widget;
    }
    return nullptr;
}

void ringFirst(QWidget *root)
{
    SendersCard *card = cardOf(root);
    card->rows().first()->findChild<RingButton *>()->click();
    root->setFocus();
    pump(200);
}

void showRevoked(QWidget *root)
{
    // What a ring of a deleted trigger leaves: the message with its Remove action.
    root->setFocus();
    MessageBar *bar = root->findChild<MessageBar *>();
    bar->show(u"This trigger no longer exists. Whoever gave it to you has deleted it."_s, 0, true,
              MessageBar::Action{u"Remove"_s, [] {}});
}

SenderSheet *openSheet(QWidget *root, bool edit)
{
    SendersCard *card = cardOf(root);
    if (edit)
        named<QPushButton>(card->rows().at(1), u"Edit The workshop"_s)->click();
    else
        named<QPushButton>(card, u"Add a sender"_s)->click();
    pump(400); // the sheet has risen
    return root->findChild<SenderSheet *>();
}

} // namespace

QList<Scene> sendersScenes()
{
    return {
        {u"senders-empty"_s, [] { return page(0); }, QSize(560, 260),
         [](QWidget *root) { root->setFocus(); }},
        {u"senders-ringing"_s, [] { return page(3); }, QSize(560, 420), ringFirst},
        {u"senders-narrow"_s, [] { return page(3); }, QSize(360, 480), ringFirst},
        {u"senders-revoked"_s, [] { return page(3); }, QSize(640, 420), showRevoked},
        {u"senders-sheet-add"_s, [] { return page(3); }, QSize(640, 760),
         [](QWidget *root) { openSheet(root, false); }},
        {u"senders-sheet-edit"_s, [] { return page(3); }, QSize(640, 760),
         [](QWidget *root) { openSheet(root, true); }},
        {u"senders-sheet-error"_s, [] { return page(3); }, QSize(420, 640),
         [](QWidget *root) {
             SenderSheet *sheet = openSheet(root, false);
             named<QLineEdit>(sheet, u"Name"_s)->setText(u"Dad"_s);
             named<QLineEdit>(sheet, u"Their trigger URL"_s)
                 ->setText(u"http://hub.tallowin.app/t/d4d8k2"_s);
             named<QPushButton>(sheet, u"Add"_s)->click();
         }},
    };
}

} // namespace tallowin::shots
