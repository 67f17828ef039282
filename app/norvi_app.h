#pragma once

#include <QWidget>

#include "app/flows/account_setup.h"

class AppPage;
class AppServices;
namespace norvi::channel {
class Messenger;
}
class PageStack;

// The root of the application's widget tree: the page stack with the main screen (AppPage) at
// its bottom, always in the light look. It reports its first paint once, which is the moment
// the start-up sequence and the window wait for ("the first frame"). UI thread only.
class NorviApp : public QWidget {
    Q_OBJECT
public:
    // `services` must outlive the tree; the main screen answers its channels on `messenger`.
    NorviApp(AppServices& services, norvi::channel::Messenger& messenger, QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    PageStack* pageStack() const { return pageStack_; }
    bool firstFrameDrawn() const { return firstFrameDrawn_; }

signals:
    // Once, after the first paint of the tree has finished.
    void firstFrame();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AccountSetup accountSetup_;
    PageStack* pageStack_;
    AppPage* appPage_;
    bool firstFrameDrawn_ = false;
};
