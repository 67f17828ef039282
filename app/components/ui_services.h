#pragma once

class AccountSetup;
class ApiSingboxService;
class AppConfigService;
class TrafficService;
class VpnService;

// The services the window's screens use, handed down from the window's root (NorviApp); they
// outlive every screen.
struct UiServices {
    VpnService& vpn;
    TrafficService& traffic;
    AppConfigService& config;
    ApiSingboxService& profile;
    AccountSetup& account;
};
