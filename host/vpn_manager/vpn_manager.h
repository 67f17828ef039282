#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/channel/method_call.h"
#include "host/channel/method_channel.h"
#include "host/channel/method_result.h"
#include "host/vpn_manager/output_tail.h"
#include "host/vpn_manager/process_backend.h"

namespace norvi::channel {
class Messenger;
}

// The host's owner of sing-box: starts it from the install directory's data folder, drains its
// output on a monitor thread, stops and sweeps it, reports its status and loads the TUN driver,
// all behind the channel "com.norvi.assistant/vpn_process". One instance per host process; it
// must be destroyed before the messenger it is registered on. Handlers run on the thread the
// messenger delivers calls on (the host thread, which builds and destroys the manager) and reply before they
// return; "start_vpn" blocks for the stability wait (one second).
class VpnManager {
public:
    static constexpr const char* kChannelName = "com.norvi.assistant/vpn_process";
    static constexpr const char* kLogTag = "VpnManager";
    static constexpr const char* kSingBoxLogTag = "sing-box";

    // One line the manager wrote: a log line (through NativeLogger, with its tag) or a console
    // line (standard output only).
    struct OutputLine {
        enum class Kind { kLog, kConsole };
        Kind kind;
        std::string tag;  // empty for console lines
        std::string text;
    };

    struct Options {
        // Where data/ is looked for; empty means the directory of the running executable.
        std::filesystem::path install_directory;
        // Empty means the machine's ("x86", "x64" or "arm64").
        std::string architecture;
        std::chrono::milliseconds stability_wait{1000};
        // How long a stop waits for sing-box after asking it to end, before forcing it.
        std::chrono::milliseconds termination_wait{3000};
        // Also receives every log and console line (from the main and the monitor thread).
        std::function<void(const OutputLine&)> line_observer;
        // Whether RegisterMethodChannelDirect clears tunnel leftovers first. A front end that
        // must not wait for it calls ClearTunnelLeftoversIfGone itself, on the thread that
        // handles the calls, before any call is handled.
        bool sweep_on_register = true;
    };

    VpnManager();
    explicit VpnManager(Options options);
    // Stops the monitor, ends a running sing-box, unloads the TUN driver, drops the channel.
    ~VpnManager();

    VpnManager(const VpnManager&) = delete;
    VpnManager& operator=(const VpnManager&) = delete;

    // Removes the routing (ip rules, routes) that a sing-box of ours left when it ended without its
    // own clean-up, when no sing-box of ours runs; while another sing-box runs, or a TUN device of
    // that routing is still up, it may be in use and stays (logged). Linux only
    // (tunnel_leftovers.h); blocks for a few runs of `ip`. For a front end's start-up without a
    // manager; a manager also does it when it registers, after a stop and when it finds sing-box
    // gone.
    static void ClearTunnelLeftovers(const Options& options);

    // Creates the channel on `messenger` (replacing an earlier one) and routes its calls here.
    void RegisterMethodChannelDirect(norvi::channel::Messenger& messenger);

    // ClearTunnelLeftovers for this manager's install directory; the calls' or the monitor thread.
    void ClearTunnelLeftoversIfGone();

    // Dispatches one call by its exact, case-sensitive method name; unknown names are answered
    // as not implemented.
    void HandleMethodCall(const norvi::channel::MethodCall& call,
                          std::unique_ptr<norvi::channel::MethodResult> result);

    void HandleStartVpnMethod(const norvi::channel::MethodCall& call,
                              std::unique_ptr<norvi::channel::MethodResult> result);
    void HandleStopVpnMethod(std::unique_ptr<norvi::channel::MethodResult> result);
    void HandleGetVpnStatusMethod(std::unique_ptr<norvi::channel::MethodResult> result);
    void HandleCheckTunDriverMethod(std::unique_ptr<norvi::channel::MethodResult> result);
    void HandleInstallWinTunDriverMethod(std::unique_ptr<norvi::channel::MethodResult> result);

    // Full path (UTF-8) of the sing-box executable to start, or empty when none is found.
    std::string GetSingBoxExecutablePath();
    // "x86", "x64" or "arm64", never empty.
    std::string GetSystemArchitecture() const;
    // Ends every process that runs the program `name` (see RunsProgram: by exact image name on
    // Windows, by our own data folder's file on Linux); true when at least one was ended.
    bool KillProcessesByName(const std::string& name);

    bool CheckWinTunDriver();
    bool LoadWinTunLibrary();
    void UnloadWinTunLibrary();
    std::string GetWinTunDllPath();

    // State, for diagnostics and tests; read them on the main thread (the output pipe only while
    // no monitor thread runs).
    bool running() const { return running_.load(); }
    bool has_process() const;
    bool has_job() const { return job_.valid(); }
    bool has_output_pipe() const { return output_.has_read_end() || output_.has_write_end(); }
    bool has_monitor_thread() const { return monitor_thread_ != nullptr; }
    bool tun_driver_loaded() const { return tun_driver_.loaded(); }
    std::uint32_t process_id() const;

private:
    // The error reply of a start step (details are always empty).
    struct StartFailure {
        std::string code;
        std::string message;
    };
    // The steps of HandleStartVpnMethod, in order; each answers the failure to reply, if any.
    std::optional<StartFailure> ReadConfigPath(const norvi::channel::MethodCall& call,
                                               std::string& config_path);
    std::optional<StartFailure> LocateFiles(const std::string& config_path, std::string& executable);
    std::optional<StartFailure> CreateJobAndPipe();
    std::optional<StartFailure> LaunchSingBox(const std::string& executable, const std::string& config_path);
    // Waits the stability wait; starts the monitor, or releases the process that already ended.
    std::optional<StartFailure> ConfirmRunning();
    std::string CaptureImmediateExitOutput();
    // Closes what a start creates besides the process: the job, and both pipe ends unless a
    // monitor of an earlier start still owns them.
    void ReleaseStartResources();

    void LogMonitorLoop();
    // Stops the monitor and closes the pipe; with `drain`, first lets the monitor read the output
    // to its end (bounded), for a sing-box that has just been ended.
    void StopLogMonitor(bool drain = false);
    // Ends the managed process, if any (ask, wait, then force) while the monitor still drains its
    // output, then stops the monitor, releases the process and clears the running flag. Blocks
    // for at most the termination wait plus two seconds.
    void EndManagedProcess(bool log_steps);
    // Releases the ended process and returns sing-box's id (0 when there was none); call with
    // process_mutex_ held.
    std::uint32_t ForgetProcess();
    // The guard between the host and sing-box has ended. It takes sing-box along, unless it was
    // killed on its own: then a sing-box started with file capabilities (no parent-death signal)
    // runs on, unseen by the sweep. Ends the recorded sing-box `pid` if it still runs and drops
    // its record.
    void EndUnguardedSingBox(std::uint32_t pid);
    std::filesystem::path InstallDirectory() const;
    // Whether any of `processes` is a sing-box the status fallback counts as ours.
    bool AnyOfOurs(const std::vector<norvi::vpn::ProcessEntry>& processes) const;

    void Log(const std::string& message, const char* tag = kLogTag) const;
    void Console(const std::string& message) const;

    Options options_;

    // Shared with the monitor thread: the process under process_mutex_, the flags atomic.
    mutable std::mutex process_mutex_;
    norvi::vpn::ChildProcess process_;
    std::atomic<bool> running_{false};
    std::unique_ptr<norvi::channel::MethodChannel> channel_;
    norvi::vpn::Job job_;
    // Touched by the monitor thread only while it runs; by the main thread otherwise.
    norvi::vpn::OutputPipe output_;
    std::unique_ptr<std::thread> monitor_thread_;
    std::atomic<bool> stop_monitor_{false};
    std::atomic<bool> ending_{false};        // a stop has asked sing-box to end
    std::atomic<bool> monitor_done_{false};  // the monitor has left its loop
    norvi::vpn::TunDriver tun_driver_;
    std::mutex leftovers_mutex_;  // one clean-up at a time (main and monitor thread)
    norvi::vpn::OutputTail output_tail_;
};
