#pragma once

#include <QWidget>
#include <chrono>

#include <qcoro/qcorotask.h>

#include "app/components/traffic_panel.h"

class ConnectionAnimation;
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

    explicit HomePage(QWidget* parent = nullptr);
    explicit HomePage(Options options, QWidget* parent = nullptr);

    ConnectionAnimation* connectionAnimation() const { return button_; }
    TrafficPanel* trafficPanel() const { return panel_; }

    // The connection button's tap: ignored while the controller is busy, otherwise a toggle
    // whose failure is shown as a short message.
    QCoro::Task<void> toggle();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    QCoro::Task<void> openSettings();

    Options options_;
    VpnService& vpn_;
    ConnectionAnimation* button_;
    TrafficPanel* panel_;
};
