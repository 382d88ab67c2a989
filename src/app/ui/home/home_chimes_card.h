#pragma once

#include "ui/home/home_card.h"

#include <QList>
#include <QStringList>

class QLabel;
class QVBoxLayout;

namespace tallowin {

class HomeChimeRow;

// The chimes this device has cached from the server, by slug.
class HomeChimesCard : public HomeCard {
    Q_OBJECT
public:
    explicit HomeChimesCard(QWidget *parent = nullptr);
    void refresh(const HomeView &view) override;

    // One line per chime shown: name, then the detail line, then "critical" when it is.
    QStringList shownRows() const;
    QString emptyLine() const;

private:
    QLabel *_empty;
    QVBoxLayout *_rowsLayout;
    QList<HomeChimeRow *> _rows;
};

} // namespace tallowin
