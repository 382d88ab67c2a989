// The pair screen: as it opens, while a pairing is under way, and after the server refused a code.
// The attempts are real, against a hub on loopback.
#include "scenes.h"

#include "hub.h"
#include "ui/pair/pair_screen.h"

#include <QLineEdit>
#include <QPushButton>

#include <memory>

using namespace Qt::StringLiterals;

namespace tallowin::shots {

namespace {

Hub &hub()
{
    static Hub *hub = [] {
        auto h = new Hub; // lives for the program
        h->listen();
        return h;
    }();
    return *hub;
}

QWidget *makePairScreen()
{
    auto screen = new PairScreen(store(), []() -> QCoro::Task<void> { co_return; });
    // The suggested name is this computer's host name: the pictures show the same on every machine.
    screen->findChild<QLineEdit *>(u"name"_s)->setText(u"Office desktop"_s);
    return screen;
}

// Types into the fields as a user would and presses the button.
void attempt(QWidget *root, const QString &code)
{
    auto server = root->findChild<QLineEdit *>(u"server"_s);
    server->setText(hub().baseUrl());
    root->findChild<QLineEdit *>(u"code"_s)->setText(code);
    root->findChild<QPushButton *>(u"pair"_s)->click();
    // The picture shows the address a user would type, not the loopback port of this run.
    server->setText(u"https://alerts.example.com"_s);
    server->setCursorPosition(0);
}

} // namespace

QList<Scene> pairScenes()
{
    const QSize size(560, 700);
    return {
        {u"pair-idle"_s, makePairScreen, size},
        {u"pair-busy"_s, makePairScreen, size,
         [](QWidget *root) {
             hub().setHoldReplies(true);
             attempt(root, u"R4TW-8HNZ"_s);
             pumpUntil([] { return hub().heldReplies() > 0; });
         }},
        {u"pair-error"_s, makePairScreen, size,
         [](QWidget *root) {
             hub().setHoldReplies(false);
             attempt(root, u"K7PD-2XQA"_s);
             auto screen = static_cast<PairScreen *>(root);
             pumpUntil([screen] { return !screen->isBusy(); });
         }},
        // A short window: the column scrolls instead of squeezing.
        {u"pair-short"_s, makePairScreen, QSize(480, 420)},
    };
}

} // namespace tallowin::shots
