#include "app/norvi_app.h"

#include <QEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app_page.h"
#include "app/components/app_font.h"
#include "app/components/page_stack.h"
#include "app/services/app_services.h"

NorviApp::NorviApp(AppServices& services, norvi::channel::Messenger& messenger, QWidget* parent)
    : QWidget(parent),
      accountSetup_(services.appConfig(), services.appInfo(), services.apiSingbox(),
                    services.singboxConfig()) {
    setObjectName(QStringLiteral("norviApp"));
    // Always the light look, whatever the desktop's colour scheme.
    setPalette(style()->standardPalette());
    // One CJK family for every Chinese glyph, rather than whichever fallback the system picks.
    setFont(AppFont::withChineseFamily(font()));
    setAutoFillBackground(true);

    pageStack_ = new PageStack(this);
    const UiServices ui{services.vpn(), services.traffic(), services.appConfig(), services.apiSingbox(),
                        accountSetup_};
    appPage_ = new AppPage(ui, services.appInfo(), services.device(), messenger, pageStack_);
    pageStack_->setRootPage(appPage_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageStack_);
    installEventFilter(this);
}

bool NorviApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::Paint && !firstFrameDrawn_) {
        firstFrameDrawn_ = true;
        removeEventFilter(this);
        // Queued: the frame's children paint after this event, and listeners may show windows.
        QTimer::singleShot(0, this, &NorviApp::firstFrame);
    }
    return QWidget::eventFilter(watched, event);
}
