#pragma once

// What the window's root hands its screens, made from a test's services. Making it makes the
// connection controller, as the window's first build does.
#include "app/components/ui_services.h"
#include "app/flows/account_setup.h"
#include "app/services/app_services.h"

class TestUiServices {
public:
    // `traffic`: the sampler the screens use instead of the program's.
    explicit TestUiServices(AppServices& services, TrafficService* traffic = nullptr)
        : account_(services.appConfig(), services.appInfo(), services.apiSingbox(), services.singboxConfig()),
          ui_{services.vpn(), traffic ? *traffic : services.traffic(), services.appConfig(),
              services.apiSingbox(), account_} {}
    TestUiServices(const TestUiServices&) = delete;
    TestUiServices& operator=(const TestUiServices&) = delete;

    const UiServices& operator*() const { return ui_; }
    AccountSetup& account() { return account_; }

private:
    AccountSetup account_;
    UiServices ui_;
};
