/*
 * Holds the home and detect tabs above a navigation bar and ties them to the application's
 * lifecycle. _currentIndex decides which tab shows: taps change it and rebuild() pushes it to the
 * widgets. Qt's state changes and the host's lifecycle channel both lead to resumeRefresh(), while
 * quitting and the exit channel both lead to stopTunnel(). Several methods are coroutines that are
 * started without being awaited; they run to their first suspension and go on from the event loop.
 */
#include "app/app_page.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include "app/components/bottom_navigate.h"
#include "app/components/curved_background_painter.h"
#include "app/components/detect_webview.h"  // DetectPage holds a QPointer to it
#include "app/components/page_stack.h"
#include "app/logging/logger_service.h"
#include "app/pages/detect_page.h"
#include "app/pages/home_page.h"
#include "app/pages/settings_page.h"
#include "app/services/app_info_service.h"
#include "app/services/device_service.h"
#include "app/services/vpn_service.h"
#include "host/channel/method_result.h"

using norvi::channel::MethodCall;
using norvi::channel::MethodReply;
using norvi::channel::MethodResult;

namespace {
// Where the backdrop starts, as a share of the page's height.
constexpr qreal kBackdropTop = 0.42;

// Carries one channel reply into a coroutine.
class ReplyWaiter : public QObject {
    Q_OBJECT
public:
    // Set before done() is emitted, so a reply that comes before anyone waits is not lost.
    bool replied = false;
signals:
    void done();
};
}  // namespace

AppPage::AppPage(const UiServices& services, AppInfoService& identity, DeviceService& device,
                 norvi::channel::Messenger& messenger, QWidget* parent)
    : QWidget(parent),
      services_(services),
      identity_(identity),
      device_(device),
      messenger_(messenger),
      lifecycleChannel_(messenger, kLifecycleChannel),
      exitChannel_(messenger, kExitChannel),
      appControlChannel_(messenger, kAppControlChannel) {
    setObjectName(QStringLiteral("appPage"));
    setFocusPolicy(Qt::StrongFocus);

    tabs_ = new QStackedWidget(this);
    tabs_->setObjectName(QStringLiteral("appTabs"));
    homePage_ = new HomePage(services_, tabs_);
    detectPage_ = new DetectPage(services_.vpn, DetectSiteList::fromBuildSettings(), tabs_);
    connect(detectPage_, &DetectPage::settingsRequested, this, [this] { openSettings(); });
    // The order fixes the indexes: home is 0 and detect is 1, which rebuild() relies on.
    tabs_->addWidget(homePage_);
    tabs_->addWidget(detectPage_);
    bottomNavigate_ = new BottomNavigate(
        _currentIndex, [this](int index) { onTabTapped(index); }, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tabs_, 1);
    layout->addWidget(bottomNavigate_);
    // Uses the tabs, the bar and the detect page, so all three must exist by now.
    rebuild();

    fillIdentity();
    // Qt's application states stand in for the lifecycle notifications.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        switch (state) {
            case Qt::ApplicationActive: didChangeAppLifecycleState(AppLifecycleState::resumed); break;
            case Qt::ApplicationInactive: didChangeAppLifecycleState(AppLifecycleState::inactive); break;
            case Qt::ApplicationHidden: didChangeAppLifecycleState(AppLifecycleState::hidden); break;
            case Qt::ApplicationSuspended: didChangeAppLifecycleState(AppLifecycleState::paused); break;
        }
    });
    connect(qGuiApp, &QCoreApplication::aboutToQuit, this,
            [this] { didChangeAppLifecycleState(AppLifecycleState::detached); });

    // handleExit suspends while the tunnel stops and so can outlive this call. It therefore takes
    // its own copy of the method name and shares ownership of the result, which it answers once on
    // either path.
    exitChannel_.SetMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        handleExit(call.method_name(), std::shared_ptr<MethodResult>(std::move(result)));
    });
    lifecycleChannel_.SetMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            // Names other than these two have no effect but still get the success reply below.
            if (call.method_name() == "onResume") {
                LoggerService::i(QStringLiteral("[AppPage] 收到Android onResume事件"));
                resumeRefresh();
            } else if (call.method_name() == "onPause") {
                LoggerService::i(QStringLiteral("[AppPage] 收到Android onPause事件"));
                LoggerService::i(QStringLiteral("[AppPage] 处理应用暂停"));
            }
            result->Success();
        });
}

// The handlers go with the page, so a call arriving during teardown is answered as not
// implemented instead of reaching a deleted page.
AppPage::~AppPage() = default;

void AppPage::onTabTapped(int index) {
    _currentIndex = index;
    rebuild();
}

// Brings the tabs, the bar and the detect page in line with _currentIndex; change the index first,
// then call this. resumeRefresh() calls it with the index unchanged, to force a repaint and the
// rebuilt() signal.
void AppPage::rebuild() {
    tabs_->setCurrentIndex(_currentIndex);
    bottomNavigate_->setCurrentIndex(_currentIndex);
    detectPage_->setIsVisible(_currentIndex == 1);
    update();
    emit rebuilt();
}

QCoro::Task<void> AppPage::fillIdentity() {
    // The fill's own steps log what they must; a failure leaves the stored identity alone.
    try {
        co_await identity_.fillClientIdentity(device_);
    } catch (const std::exception&) {
    }
}

void AppPage::didChangeAppLifecycleState(AppLifecycleState state) {
    switch (state) {
        case AppLifecycleState::detached:
            LoggerService::i(QStringLiteral("[AppPage] 应用即将退出，停止VPN..."));
            stopTunnel();
            break;
        case AppLifecycleState::resumed:
            LoggerService::i(QStringLiteral("[AppPage] 应用恢复前台"));
            resumeRefresh();
            break;
        case AppLifecycleState::inactive:
            LoggerService::i(QStringLiteral("[AppPage] 应用处于非活动状态"));
            break;
        case AppLifecycleState::hidden: LoggerService::i(QStringLiteral("[AppPage] 应用被隐藏")); break;
        case AppLifecycleState::paused: LoggerService::i(QStringLiteral("[AppPage] 应用进入后台")); break;
    }
}

void AppPage::resumeRefresh() {
    LoggerService::i(QStringLiteral("[AppPage] 处理应用恢复，强制刷新UI"));
    if (!isVisible()) return;
    rebuild();
    // A second pass runs from the event loop after the current handler returns. The page may have
    // been hidden in between, so visibility is asked again; with `this` as context the timer is
    // dropped if the page is deleted.
    QTimer::singleShot(0, this, [self = QPointer<AppPage>(this)] {
        if (self && self->isVisible()) self->rebuild();
    });
}

// Awaited by handleExit(), but merely started by the detached state. Standard exceptions end here,
// so neither caller has to handle them.
QCoro::Task<void> AppPage::stopTunnel() {
    // disconnect() reports its own failures and does not throw; anything else is logged here.
    try {
        co_await services_.vpn.disconnect();
        LoggerService::i(QStringLiteral("[AppPage] VPN已停止"));
    } catch (const std::exception& e) {
        LoggerService::e(QStringLiteral("[AppPage] 停止VPN失败"), e);
    }
}

QCoro::Task<void> AppPage::openSettings() {
    co_await SettingsPage::openAbove(this, services_.account, services_.config);
}

// Answers false at once for unknown methods. Otherwise true is held back until stopTunnel() has
// ended; as that logs failures instead of raising them, true says that the attempt is over.
QCoro::Task<void> AppPage::handleExit(std::string method, std::shared_ptr<MethodResult> result) {
    if (method != "disconnect_and_exit") {
        result->Success(false);
        co_return;
    }
    LoggerService::i(QStringLiteral("[AppPage] 收到退出请求，开始断开VPN..."));
    co_await stopTunnel();
    LoggerService::i(QStringLiteral("[AppPage] VPN已断开，可以退出应用"));
    result->Success(true);
}

// Asks the host to put the app in the background and waits for a reply of whatever kind. This
// frame and the callback both own the waiter, so it lasts until the later of them is done.
QCoro::Task<bool> AppPage::onWillPop() {
    // The answer is no whatever the host says; a missing handler or a failure stays silent.
    auto waiter = std::make_shared<ReplyWaiter>();
    appControlChannel_.InvokeMethod("move_task_to_back", std::nullopt, [waiter](MethodReply) {
        waiter->replied = true;
        emit waiter->done();
    });
    // The reply may come while InvokeMethod is still running; done() has then already fired, and
    // waiting for it would never end.
    if (!waiter->replied) co_await qCoro(waiter.get(), &ReplyWaiter::done);
    co_return false;
}

void AppPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // On a page 800 high the backdrop starts at 336 and fills the remaining 464.
    const qreal top = height() * kBackdropTop;
    CurvedBackgroundPainter::paint(painter, QRectF(0, top, width(), height() - top));
}

void AppPage::keyPressEvent(QKeyEvent* event) {
    // The handler does not wait for the answer; accepting the event keeps it from reaching the
    // parent widget.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        onWillPop();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AppPage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) {
        onWillPop();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

#include "app_page.moc"
