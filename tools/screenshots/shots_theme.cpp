// The theme's stock vocabulary on one page: how cards, fields, buttons, chips, pills and text look.
#include "scenes.h"

#include "ui/theme.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/spinner.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tallowin::shots {

namespace {

// `key` is the name of the dynamic property to set, "role" or "tone" here. It is set while the
// widget is built, so it is already in place when renderAll applies the look.
QLabel *label(const QString &text, const char *key, const QString &value)
{
    auto l = new QLabel(text);
    l->setProperty(key, value);
    return l;
}

// Builds the page from top to bottom: card, buttons, chips, pills. Widgets and rows are created
// without a parent and get one when their layout joins the page, so a row that misses its
// addLayout call would be neither shown nor deleted with the page.
QWidget *gallery()
{
    auto page = new QWidget;
    page->setProperty("role", u"page"_s);
    auto column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto card = new QFrame;
    card->setProperty("role", u"card"_s);
    auto inCard = new QVBoxLayout(card);
    inCard->setContentsMargins(16, 16, 16, 16);
    inCard->setSpacing(10);
    inCard->addWidget(label(u"Section title"_s, "role", u"section"_s));
    inCard->addWidget(new QLabel(u"Body text in the main colour."_s));
    inCard->addWidget(label(u"Muted secondary text."_s, "role", u"muted"_s));
    auto tones = new QHBoxLayout;
    // Each tone serves as both the label's text and its property value, so the picture names what
    // it shows.
    for (const QString &tone : {u"ok"_s, u"warn"_s, u"danger"_s, u"accent"_s})
        tones->addWidget(label(tone, "tone", tone));
    tones->addStretch();
    inCard->addLayout(tones);
    auto divider = new QFrame;
    divider->setProperty("role", u"divider"_s);
    inCard->addWidget(divider);
    auto field = new QLineEdit;
    field->setPlaceholderText(u"A text field"_s);
    inCard->addWidget(field);
    auto filled = new QLineEdit(u"Filled in"_s);
    inCard->addWidget(filled);
    auto slider = new QSlider(Qt::Horizontal);
    // A QSlider runs from 0 to 99 by default, so 60 puts the handle about three fifths along.
    slider->setValue(60);
    inCard->addWidget(slider);
    inCard->addWidget(new QCheckBox(u"A switch"_s));
    column->addWidget(card);

    auto buttons = new QHBoxLayout;
    buttons->addWidget(new QPushButton(u"Filled"_s));
    auto disabled = new QPushButton(u"Disabled"_s);
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    auto text = new QPushButton(u"Text"_s);
    text->setProperty("role", u"text"_s);
    buttons->addWidget(text);
    auto outlined = new QPushButton(u"Outlined"_s);
    outlined->setProperty("role", u"outlined"_s);
    buttons->addWidget(outlined);
    buttons->addStretch();
    column->addLayout(buttons);

    auto chips = new QHBoxLayout;
    for (const QString &name : {u"System"_s, u"Light"_s, u"Dark"_s}) {
        auto chip = new QPushButton(name);
        chip->setProperty("role", u"chip"_s);
        chip->setCheckable(true);
        // Only "System" starts checked, so the row shows both chip states.
        chip->setChecked(name == u"System"_s);
        chips->addWidget(chip);
    }
    chips->addStretch();
    column->addLayout(chips);

    auto pills = new QHBoxLayout;
    // The light colours are just a start: recolour replaces them by position, so the pills must
    // stay in the order ok, warn, danger.
    pills->addWidget(new Pill(u"rang"_s, AppColors::light().ok));
    pills->addWidget(new Pill(u"waiting"_s, AppColors::light().warn));
    pills->addWidget(new Pill(u"critical"_s, AppColors::light().danger));
    auto spinner = new Spinner(nullptr, 18);
    pills->addWidget(spinner);
    pills->addStretch();
    column->addLayout(pills);
    // Takes up the spare height, so the rows keep to the top of the page.
    column->addStretch();
    return page;
}

// Pills and the spinner paint with fixed colours: give them the colours of the look shown.
void recolour(QWidget *root)
{
    // The look is already applied when this runs as the scene's `prepare`, so these are the
    // colours of the picture being taken.
    const AppColors &c = AppTheme::c(root);
    const auto pills = root->findChildren<Pill *>();
    // Matched to the pills by index. The loop stops at the shorter list, so a fourth pill would
    // keep its light colour in the dark picture until a tone is added here.
    const QList<QColor> tones{c.ok, c.warn, c.danger};
    for (int i = 0; i < pills.size() && i < tones.size(); ++i)
        pills[i]->set(pills[i]->text(), tones[i]);
    for (Spinner *spinner : root->findChildren<Spinner *>()) {
        spinner->setColor(c.accent);
        spinner->setProgress(0.3);
    }
}

} // namespace

// One scene makes four pictures, two looks at two scales. At scale 2 the 520x560 page is saved as
// 1040x1120 pixels.
QList<Scene> themeScenes()
{
    return {{u"theme-gallery"_s, gallery, QSize(520, 560), recolour}};
}

} // namespace tallowin::shots
