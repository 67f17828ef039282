#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>

#include <qcoro/qcorotask.h>

#include "app/components/traffic_panel.h"

class ConnectionAnimation;
class PageStack;
class SettingsIcon;
class VpnService;

// The first tab: the gear to the settings page, the connection button that follows the shared
// VpnService and toggles it, and the traffic panel. Created once with the main screen; follows
// the controller's changes while it exists. UI thread only.
class HomePage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds errorMessageDuration{4000};
        TrafficPanel::Options trafficPanel;
    };

    explicit HomePage(const UiServices& services, QWidget* parent = nullptr);
    HomePage(const UiServices& services, Options options, QWidget* parent = nullptr);

    ConnectionAnimation* connectionAnimation() const { return button_; }
    TrafficPanel* trafficPanel() const { return panel_; }

    // The connection button's tap: ignored while the controller is busy, otherwise a toggle
    // whose failure is shown as a short message.
    QCoro::Task<void> toggle();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QCoro::Task<void> openSettings();
    QCoro::Task<void> openSettingsForTheCard();

    UiServices services_;
    Options options_;
    VpnService& vpn_;
    // The stack whose settings page, once closed, may have changed the account.
    QPointer<PageStack> pages_;
    ConnectionAnimation* button_;
    TrafficPanel* panel_;
};
