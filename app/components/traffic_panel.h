#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>

#include <qcoro/qcorotask.h>

#include "app/components/ui_services.h"

class InfoItem;
class QStackedWidget;

class RefreshButton;
class TrafficSampler;
class TrafficTotal;

// The home page's card: the account (user name, expiry, refresh) or a prompt to configure it, and
// the tunnel's upload and download totals, sampled while the controller reports a connection.
// Takes the shared services at creation; the account is fetched from the network only when the
// user asks. UI thread only; every step after a wait first checks that the panel still exists.
class TrafficPanel : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds samplePeriod{2000};
        std::chrono::milliseconds successMessageDuration{2000};
        std::chrono::milliseconds failureMessageDuration{3000};
    };

    explicit TrafficPanel(const UiServices& services, QWidget* parent = nullptr);
    TrafficPanel(const UiServices& services, Options options, QWidget* parent = nullptr);
    ~TrafficPanel() override;

    qint64 uploadTotal() const { return uploadTotal_; }
    qint64 downloadTotal() const { return downloadTotal_; }
    QString expirationTime() const { return expirationTime_; }
    bool isLoadingUserInfo() const { return isLoadingUserInfo_; }
    // The sampling timer, while one runs.
    QTimer* trafficTimer() const;

    // Fetches the account again and shows the outcome (refresh button; back from the settings
    // page opened through the prompt).
    QCoro::Task<void> refreshUserInfo();
    // Reads the account's stores again (after the settings page closed).
    QCoro::Task<void> loadLocal();

signals:
    // The prompt to configure the account was tapped: the page shows the settings page and,
    // once it closes, calls refreshUserInfo().
    void settingsRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildLayout();
    void render();
    void statusCheck();
    void startSampling();
    void stopSampling();

    Options options_;
    TrafficService& traffic_;
    AppConfigService& appConfig_;
    ApiSingboxService& apiSingbox_;
    VpnService& vpn_;
    AccountSetup& accountSetup_;

    qint64 uploadTotal_ = 0;
    qint64 downloadTotal_ = 0;
    QString expirationTime_;
    bool isLoadingUserInfo_ = false;
    TrafficSampler* sampler_ = nullptr;

    QStackedWidget* account_ = nullptr;
    InfoItem* username_ = nullptr;
    InfoItem* expiry_ = nullptr;
    RefreshButton* refresh_ = nullptr;
    TrafficTotal* upload_ = nullptr;
    TrafficTotal* download_ = nullptr;
};
