#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/components/ui_services.h"
#include "host/channel/method_channel.h"

class AppInfoService;
class BottomNavigate;
class DeviceService;
class DetectPage;
class HomePage;
class QStackedWidget;

// The application's five lifecycle states. Qt's application states map onto them: active →
// resumed, inactive → inactive, hidden → hidden, suspended → paused; the start of the teardown
// (the event loop about to end) → detached.
enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

// The main screen: the two tabs ("加速" HomePage, "检测" DetectPage) over the green backdrop,
// the tab bar below them. Both pages live as long as the screen; the hidden one keeps its state
// and timers. It is never closed by a back action. It answers the "lifecycle" and "exit"
// channels on `messenger` and calls "move_task_to_back" on "app_control" before refusing a
// back action. The messenger must outlive the page. UI thread only.
class AppPage : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kLifecycleChannel = "com.norvi.assistant/lifecycle";
    static constexpr const char* kExitChannel = "com.norvi.assistant/exit";
    static constexpr const char* kAppControlChannel = "com.norvi.assistant/app_control";

    AppPage(const UiServices& services, AppInfoService& identity, DeviceService& device,
            norvi::channel::Messenger& messenger, QWidget* parent = nullptr);
    ~AppPage() override;

    int currentIndex() const { return _currentIndex; }
    HomePage* homePage() const { return homePage_; }
    DetectPage* detectPage() const { return detectPage_; }

    // A back action on the main screen: asks the host to move the task back, waits for that
    // call to end and answers false (the screen is never popped).
    QCoro::Task<bool> onWillPop();
    void didChangeAppLifecycleState(AppLifecycleState state);

signals:
    // After every rebuild (tests and screens that follow the tab).
    void rebuilt();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void onTabTapped(int index);
    void rebuild();
    void resumeRefresh();
    QCoro::Task<void> fillIdentity();
    QCoro::Task<void> stopTunnel();
    QCoro::Task<void> openSettings();
    QCoro::Task<void> handleExit(std::string method, std::shared_ptr<norvi::channel::MethodResult> result);

    UiServices services_;
    AppInfoService& identity_;
    DeviceService& device_;
    int _currentIndex = 0;
    norvi::channel::Messenger& messenger_;
    norvi::channel::MethodChannel lifecycleChannel_;
    norvi::channel::MethodChannel exitChannel_;
    norvi::channel::MethodChannel appControlChannel_;
    QStackedWidget* tabs_ = nullptr;
    HomePage* homePage_ = nullptr;
    DetectPage* detectPage_ = nullptr;
    BottomNavigate* bottomNavigate_ = nullptr;
};
