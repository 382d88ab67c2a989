#pragma once

#include "models/device_settings.h"
#include "models/link_status.h"
#include "store/store.h"

#include <QFrame>
#include <QString>

class QLabel;
class QVBoxLayout;

namespace tallowin {

struct AppColors;

// What every card of the home screen is refreshed from.
struct HomeView {
    const Store &store;
    // The screen's working copy of the device settings.
    const DeviceSettings &settings;
    const LinkStatus &status;
    ThemeMode themeMode;
    const AppColors &colors;
};

// One card of the home screen, with the building blocks the cards share. Built once; refresh()
// updates it in place.
class HomeCard : public QFrame {
    Q_OBJECT
public:
    explicit HomeCard(QWidget *parent = nullptr);

    virtual void refresh(const HomeView &view) = 0;

    // A duration as whole hours ("3h") from one hour up, else whole minutes ("59m").
    static QString _short(qint64 durationMs);
    // How long ago a moment was, from now: "just now", "5m ago", "2h ago", "3d ago".
    static QString _when(qint64 momentMs);
    static QString _when(qint64 momentMs, qint64 nowMs);

protected:
    // The card's title over its explanation; returns the explanation, for cards that change it.
    QLabel *_sectionTitle(const QString &title, const QString &explanation);
    // A label in capitals (muted) over a value; returns the value's label.
    static QLabel *_stat(QLayout *into, const QString &label);
    // The small upper-case caption above a figure or a fact.
    static QLabel *_caption(const QString &label);
    // A word-wrapped label with an optional style role.
    static QLabel *_text(const QString &text, const char *role = nullptr);

    QVBoxLayout *_body;
};

} // namespace tallowin
