#pragma once

#include "models/alert_record.h"
#include "models/device_settings.h"
#include "models/link_status.h"
#include "store/store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tallowin {

class AlarmRuntime;
class HomeAccountCard;
class HomeAlertsCard;
class HomeAppearanceCard;
class HomeCard;
class HomeCheckInCard;
class HomeChimesCard;
class HomeDesktopCard;
class HomeOverridesCard;
class HomeReadinessCard;
class HomeStatusCard;
class HomeTestAlarmCard;
class MessageBar;
class SendersCard;
class TimerHandle;

// The screen of a paired device: the link's status, the recent alerts, this device's settings,
// the cached chimes and the account, as cards in one or two columns.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    using UnpairedCallback = std::function<QCoro::Task<void>()>;
    using ThemeModeCallback = std::function<void(ThemeMode)>;

    HomeScreen(Store store, AlarmRuntime &runtime, QWidget *parent = nullptr);
    ~HomeScreen() override;

    // What the shell gives, again whenever it changes.
    void setStatus(const LinkStatus &status);
    void setThemeMode(ThemeMode mode);
    void setOnUnpaired(UnpairedCallback callback);
    // Without one the screen switches the app's look itself.
    void setOnThemeMode(ThemeModeCallback callback);

    // Updates every card from the store, the working settings and the status.
    void refresh();

    // Where the senders card goes; nothing shows while it is empty.
    void setSendersCard(QWidget *card);

    const DeviceSettings &settings() const { return _settings; }
    const LinkStatus &status() const { return _status; }
    ThemeMode themeMode() const { return _themeMode; }
    bool isTwoColumns() const { return _twoColumns; }
    HomeReadinessCard *readinessCard() const { return _readinessCard; }

    // The brief message shown now, or empty.
    QString message() const;

    // The app bar's "About" button; the About view it opens, while open.
    QToolButton *aboutButton() const { return _aboutButton; }
    class AboutDialog *aboutDialog() const;

    // Marks a record acknowledged from its row; never throws.
    QCoro::Task<void> _acknowledge(AlertRecord record);

    static constexpr int kTwoColumnWidth = 840;
    static constexpr int kMaxContentWidth = 1100;
    static constexpr qint64 kRefreshMs = 10'000;

    // As narrow as the cards still fit in (the scroll area alone would go narrower, cutting them).
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _update(const DeviceSettings &settings);
    QCoro::Task<void> _save(DeviceSettings settings);
    QCoro::Task<void> _resyncAndReload();
    QCoro::Task<void> _reload();
    QCoro::Task<void> _clearAlerts();
    void _chooseThemeMode(ThemeMode mode);
    void _askUnpair();
    void _openAbout();
    void _ringTestAlarm(const QString &chimeSlug);
    QCoro::Task<void> _setStartAtLogin(bool on);
    QCoro::Task<void> _unpair();
    void _layoutColumns(bool twoColumns);
    void _orderTabs();
    void _showMessage(const QString &text);
    void _roomForMessages();
    int _topOfStayingMessages() const;
    void _keepClearOfMessages(QWidget *focused);

    Store _store;
    AlarmRuntime &_runtime;
    DeviceSettings _settings;
    LinkStatus _status = LinkStatus::offline();
    ThemeMode _themeMode = ThemeMode::system;
    UnpairedCallback _onUnpaired;
    ThemeModeCallback _onThemeMode;
    std::unique_ptr<TimerHandle> _timer;

    QToolButton *_refreshButton = nullptr;
    QToolButton *_aboutButton = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_page = nullptr; // the scroll area's page
    QWidget *_columns = nullptr;
    QVBoxLayout *_left = nullptr;
    QVBoxLayout *_right = nullptr;
    QWidget *_rightColumn = nullptr;
    QWidget *_sendersSlot = nullptr;
    HomeStatusCard *_statusCard = nullptr;
    HomeReadinessCard *_readinessCard = nullptr;
    HomeAlertsCard *_alertsCard = nullptr;
    HomeOverridesCard *_overridesCard = nullptr;
    HomeDesktopCard *_desktopCard = nullptr;
    HomeAppearanceCard *_appearanceCard = nullptr;
    HomeCheckInCard *_checkInCard = nullptr;
    HomeChimesCard *_chimesCard = nullptr;
    HomeTestAlarmCard *_testAlarmCard = nullptr;
    HomeAccountCard *_accountCard = nullptr;
    QList<HomeCard *> _cards;
    MessageBar *_messageBar = nullptr;
    bool _twoColumns = false;
    bool _laidOut = false;
    int _tabOrderFor = -1;
};

} // namespace tallowin
