#pragma once

// The host's side of the process channel answered by the test: sing-box's status, start and
// stop are scripted, and a method can be held unanswered, so a screen can be looked at while an
// operation is under way (the real process manager answers within a second). options() makes
// the program's controller talk through it with zero-length waits; the host must outlive the
// services built with them.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/services/app_services.h"
#include "app/services/vpn_process_service.h"
#include "app/services/vpn_service.h"
#include "app/utils/main_thread_poster.h"
#include "host/channel/method_channel.h"
#include "tests/app/support/control_api_answer.h"
#include "tests/support/spin_until.h"

class ScriptedHost {
public:
    ScriptedHost() {
        channel_.SetMethodCallHandler([this](const norvi::channel::MethodCall& call,
                                             std::unique_ptr<norvi::channel::MethodResult> result) {
            const std::string& method = call.method_name();
            calls.push_back(method);
            if (held_.count(method)) {
                pending_[method] = std::move(result);
                return;
            }
            answer(method, *result);
        });
    }

    // For StoreTestEnvironment: the controller on this host, its waits cut to nothing.
    AppServices::Options options() {
        AppServices::Options result;
        result.processService = &process_;
        result.vpnDelay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
        return result;
    }

    // The program's controller (built at the first call), its start-up status read unless
    // "get_vpn_status" is held.
    VpnService& makeController(AppServices& services) {
        VpnService& vpn = services.vpn();
        if (!held_.count("get_vpn_status")) norvi::test::spinUntil([&] { return !vpn.isProcessing(); });
        return vpn;
    }

    // Leaves `method` unanswered until release().
    void hold(const std::string& method) { held_[method] = true; }
    // Answers the held call of `method` as scripted now.
    void release(const std::string& method) {
        held_.erase(method);
        auto it = pending_.find(method);
        if (it == pending_.end()) return;
        std::unique_ptr<norvi::channel::MethodResult> result = std::move(it->second);
        pending_.erase(it);
        answer(method, *result);
    }
    bool isHeld(const std::string& method) const { return pending_.count(method) > 0; }

    bool running = false;        // what "get_vpn_status" reports
    std::string startErrorCode;  // non-empty: "start_vpn" fails with it
    std::string startErrorMessage;
    bool startRuns = true;  // a successful start makes the status true
    std::vector<std::string> calls;

private:
    void answer(const std::string& method, norvi::channel::MethodResult& result) {
        if (method == "get_vpn_status") {
            result.Success(running);
        } else if (method == "check_tun_driver" || method == "install_wintun_driver") {
            result.Success(true);
        } else if (method == "start_vpn") {
            if (!startErrorCode.empty()) {
                result.Error(startErrorCode, startErrorMessage);
                return;
            }
            running = startRuns;
            result.Success();
        } else if (method == "stop_vpn") {
            running = false;
            result.Success();
        } else {
            result.NotImplemented();
        }
    }

    ControlApiAnswer controlApi_;
    norvi::channel::Messenger messenger_{MainThreadPoster()};
    norvi::channel::MethodChannel channel_{messenger_, VpnProcessService::kChannelName};
    VpnProcessService process_{messenger_};
    std::map<std::string, bool> held_;
    std::map<std::string, std::unique_ptr<norvi::channel::MethodResult>> pending_;
};
