/*
 * Serves a method channel that starts, stops and reports on a sing-box child process and handles
 * the TUN driver library. A start checks its input, ends an earlier child, creates the job and
 * pipe, launches, waits briefly and then hands the pipe to a monitor thread. A stop ends the child
 * while the monitor drains its output, then sweeps by program name and by the process record.
 * process_mutex_ guards process_, while separate flags steer the monitor. Routing is cleared after
 * the processes have been dealt with, because ClearLeftovers leaves it in place while it sees a
 * sing-box running.
 */
#include "host/vpn_manager/vpn_manager.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "host/channel/messenger.h"
#include "host/log_writer/native_logger.h"
#include "host/platform/executable_path.h"
#include "host/vpn_manager/tunnel_leftovers.h"

using norvi::channel::EncodableValue;
using norvi::channel::MethodCall;
using norvi::channel::MethodResult;
using namespace norvi::vpn;

namespace {

// Channel texts are UTF-8; paths are built from them the platform's way.
std::filesystem::path PathFromUtf8(const std::string& text) {
    // A path built from a u8string is read as UTF-8 on every platform; built from a plain
    // std::string, Windows would read it in the active code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Errors are swallowed rather than thrown, so a check that fails reads as absent.
bool PathExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Base names of the sweep, in order; the status fallback looks for the first only.
const std::vector<std::string>& SweepBaseNames() {
    static const std::vector<std::string> names = {"sing-box", "sing-box-amd64", "sing-box-arm64"};
    return names;
}

// Pause of the monitor after a read that brought nothing, so that a pipe at its end does not make
// the loop spin.
constexpr std::chrono::milliseconds kMonitorIdleSleep{100};
// Extra time for a process to go once it has been killed, after the request to terminate has
// already timed out.
constexpr std::chrono::milliseconds kForcedEndWait{1000};
// How long a stop waits for the rest of sing-box's output once it has ended.
constexpr std::chrono::milliseconds kDrainLimit{1000};

// Removes what a sing-box of ours left in the routing setup, unless a sing-box runs: one of ours
// (its routing is live), another one (the routing may be its own), or one this process cannot
// see (another PID namespace) whose TUN device is still up.
void ClearLeftovers(const std::filesystem::path& data_dir,
                    const std::function<void(const std::string&)>& log) {
    const TunnelRouting routing = FindTunnelRouting();
    if (routing.entries.empty()) return;
    std::vector<ProcessEntry> processes;
    // Without a process list there is no telling whether a tunnel is in use, so the routing stays.
    if (std::error_code ec; !SnapshotProcesses(processes, ec)) return;
    std::string others;
    for (const ProcessEntry& entry : processes) {
        for (const std::string& base : SweepBaseNames()) {
            // One of ours ends the call at once and without a log line, even when a foreign
            // sing-box was met earlier in the list.
            if (RunsProgram(entry, data_dir, base + ExecutableSuffix())) return;
        }
        // Foreign ones are collected rather than returned on, so the message can name them
        // together, as in "412, 977".
        if (LooksLikeSingBox(entry)) others += (others.empty() ? "" : ", ") + std::to_string(entry.pid);
    }
    if (!others.empty()) {
        log("Routing at sing-box's rule priorities and table left in place: another sing-box runs (PID " +
            others + ")");
        return;
    }
    if (!routing.live_devices.empty()) {
        std::string devices;
        for (const std::string& device : routing.live_devices)
            devices += (devices.empty() ? "" : ", ") + device;
        log("Routing at sing-box's rule priorities and table left in place: its TUN device is up (" +
            devices + ")");
        return;
    }
    for (const RoutingEntry& entry : RemoveTunnelLeftovers()) {
        log("Removed routing left by sing-box (" + entry.family + "): " + entry.text);
    }
}

// A sing-box of ours whose host died without taking it along (its guard was killed too) holds
// the TUN and the control port: it is found by its record, since its executable may not be
// readable, and ended so that it removes its routing. True when one was ended.
bool EndOrphanedSingBox(const std::filesystem::path& data_dir, std::chrono::milliseconds grace,
                        const std::function<void(const std::string&)>& log) {
    std::uint32_t pid = 0;
    // Acts on the orphan state alone; a record in another state is left as it is.
    if (CheckProcessRecord(data_dir, &pid) != RecordedState::kOrphan) return false;
    log("sing-box (PID " + std::to_string(pid) + ") outlived the host that started it; ending it");
    // A failure returns false, just as having no orphan does. The status call has already seen
    // kOrphan when it calls this, so there false means that the process still runs.
    const bool ended = EndRecordedProcess(data_dir, grace);
    if (!ended) log("sing-box (PID " + std::to_string(pid) + ") could not be ended");
    return ended;
}

}  // namespace

VpnManager::VpnManager() : VpnManager(Options{}) {}

VpnManager::VpnManager(Options options) : options_(std::move(options)) {}

VpnManager::~VpnManager() {
    try {
        // Ending the child also joins the monitor. That has to come before monitor_thread_ is
        // reset, because destroying a joinable std::thread terminates the program.
        EndManagedProcess(false);
        ReleaseStartResources();
        UnloadWinTunLibrary();
        monitor_thread_.reset();
        channel_.reset();
    } catch (...) {
        // Teardown at the end of the process: nothing left to report to.
    }
}

// Works from the options alone and touches no member, which is why it repeats the fallback for the
// install directory and builds its own log function.
void VpnManager::ClearTunnelLeftovers(const Options& options) {
    const std::filesystem::path install =
        options.install_directory.empty() ? norvi::platform::InstallDirectory() : options.install_directory;
    const auto log = [&options](const std::string& message) {
        NativeLogger::Instance().Info(message, kLogTag);
        if (options.line_observer) options.line_observer({OutputLine::Kind::kLog, kLogTag, message});
    };
    // The orphan goes first: while it runs, ClearLeftovers would find it and leave the routing in
    // place.
    EndOrphanedSingBox(install / "data", options.termination_wait, log);
    ClearLeftovers(install / "data", log);
}

void VpnManager::ClearTunnelLeftoversIfGone() {
    // Both the monitor thread and the channel handlers come here. The lock keeps one pass of
    // finding and removing from mixing with another, which would try to delete the same entries
    // twice.
    std::lock_guard lock(leftovers_mutex_);
    ClearLeftovers(InstallDirectory() / "data", [this](const std::string& message) { Log(message); });
}

void VpnManager::RegisterMethodChannelDirect(norvi::channel::Messenger& messenger) {
    // A front end starts here: a tunnel of an earlier run may have ended without its clean-up.
    if (options_.sweep_on_register) {
        // Both steps finish before the channel has a handler, so no start call can set up new
        // routing in the middle of the clean-up.
        EndOrphanedSingBox(InstallDirectory() / "data", options_.termination_wait,
                           [this](const std::string& message) { Log(message); });
        ClearTunnelLeftoversIfGone();
    }
    channel_ = std::make_unique<norvi::channel::MethodChannel>(messenger, kChannelName);
    // The handler captures this, so the channel must not deliver calls after the manager is gone;
    // the destructor resets it for that reason.
    channel_->SetMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            HandleMethodCall(call, std::move(result));
        },
        norvi::channel::Messenger::HandlerThread::kHost);
}

// Each branch moves the result on to one handler, which then owns the reply, or answers it right
// here.
void VpnManager::HandleMethodCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    const std::string& method = call.method_name();
    if (method == "start_vpn") {
        HandleStartVpnMethod(call, std::move(result));
    } else if (method == "stop_vpn") {
        HandleStopVpnMethod(std::move(result));
    } else if (method == "get_vpn_status") {
        HandleGetVpnStatusMethod(std::move(result));
    } else if (method == "check_tun_driver") {
        HandleCheckTunDriverMethod(std::move(result));
    } else if (method == "install_wintun_driver") {
        HandleInstallWinTunDriverMethod(std::move(result));
    } else {
        result->NotImplemented();
    }
}

// ---- start ------------------------------------------------------------------------------

void VpnManager::HandleStartVpnMethod(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    Log("HandleStartVpnMethod called");
    std::string config_path;
    std::string executable;
    // Both checks run before anything is stopped, so a start with a bad path or without an
    // executable fails and leaves the current tunnel running.
    std::optional<StartFailure> failure = ReadConfigPath(call, config_path);
    if (!failure) failure = LocateFiles(config_path, executable);
    if (failure) {
        result->Error(failure->code, failure->message);
        return;
    }

    // A second start would otherwise drop the handles of a sing-box that still runs (and hold
    // its ports, so the new one fails): end the earlier one first.
    if (has_process()) {
        Log("Stopping the sing-box process of the earlier start...");
        EndManagedProcess(false);
        ReleaseStartResources();
    }
    if (EndOrphanedSingBox(InstallDirectory() / "data", options_.termination_wait,
                           [this](const std::string& message) { Log(message); })) {
        // Needed when the orphan ended without removing its rules; they have to go before the new
        // sing-box adds its own at the same priorities.
        ClearTunnelLeftoversIfGone();
    }

    // Each step runs only while failure is empty, so the first one to fail decides the code and
    // message sent back, and the later ones do not run.
    failure = CreateJobAndPipe();
    if (!failure) failure = LaunchSingBox(executable, config_path);
    if (!failure) failure = ConfirmRunning();
    if (failure) {
        // The steps do not undo their own work when they fail. This one call closes what they had
        // opened so far.
        ReleaseStartResources();
        result->Error(failure->code, failure->message);
        return;
    }
    result->Success();
}

// Tests from the outside in (null, map, key, text), so that AsMap and AsString run only on a value
// of their type. config_path is written only on success.
std::optional<VpnManager::StartFailure> VpnManager::ReadConfigPath(const MethodCall& call,
                                                                   std::string& config_path) {
    const EncodableValue* arguments = call.arguments();
    if (arguments == nullptr) return StartFailure{"INVALID_ARGUMENTS", "Missing arguments"};
    if (!arguments->IsMap()) return StartFailure{"INVALID_ARGUMENTS", "Arguments must be a map"};
    const auto& map = arguments->AsMap();
    const auto entry = map.find("config_path");
    if (entry == map.end()) return StartFailure{"INVALID_ARGUMENTS", "Missing config_path argument"};
    // A text that is no path here (not UTF-8 on Windows) is no usable string either.
    if (!entry->second.IsString() || !IsUsablePathText(entry->second.AsString())) {
        return StartFailure{"INVALID_ARGUMENTS", "config_path must be a string"};
    }
    config_path = entry->second.AsString();
    return std::nullopt;
}

std::optional<VpnManager::StartFailure> VpnManager::LocateFiles(const std::string& config_path,
                                                                std::string& executable) {
    Console("VpnManager: Starting VPN with config: " + config_path);
    // An empty path is answered the same way as a missing file.
    if (config_path.empty() || !PathExists(PathFromUtf8(config_path))) {
        return StartFailure{"CONFIG_NOT_FOUND", "Configuration file not found"};
    }
    Console("VpnManager: Config file exists: " + config_path);

    executable = GetSingBoxExecutablePath();
    if (executable.empty()) return StartFailure{"EXECUTABLE_NOT_FOUND", "sing-box executable not found"};
    Console("VpnManager: Using executable: " + executable);
    // The lookup returns only paths it has found to exist, so this catches a file that disappeared
    // in between.
    if (!PathExists(PathFromUtf8(executable))) {
        return StartFailure{"EXECUTABLE_NOT_FOUND", "sing-box executable file not found"};
    }
    Log("Executable file verified");
    return std::nullopt;
}

std::optional<VpnManager::StartFailure> VpnManager::CreateJobAndPipe() {
    std::error_code ec;
    if (!job_.Create(ec)) {
        Console("VpnManager: Failed to create Job Object, error: " + std::to_string(ec.value()));
        return StartFailure{"JOB_CREATION_FAILED", "Failed to create Job Object"};
    }
    Log("Job Object created successfully");
    if (!job_.Configure(ec)) {
        Console("VpnManager: Failed to configure Job Object, error: " + std::to_string(ec.value()));
        return StartFailure{"JOB_CONFIG_FAILED", "Failed to configure Job Object"};
    }
    Log("Job Object configured successfully");

    // When a sing-box ended on its own and a status call has released it, has_process() is false
    // and no stop ran, so its monitor may still be unjoined. It is joined here before Create,
    // because that thread reads from the same output_.
    StopLogMonitor();

    if (!output_.Create(ec)) {
        Console("VpnManager: Failed to create output pipe, error: " + std::to_string(ec.value()));
        return StartFailure{"PIPE_CREATION_FAILED", "Failed to create output pipe"};
    }
    Log("Output capture pipe created successfully");
    return std::nullopt;
}

std::optional<VpnManager::StartFailure> VpnManager::LaunchSingBox(const std::string& executable,
                                                                  const std::string& config_path) {
    // The quotes keep a path with spaces in one piece, as in "C:\My Apps\sing-box.exe" run -c
    // "C:\c.json". Start receives the same command as a list of arguments too.
    const std::string command_line = "\"" + executable + "\" run -c \"" + config_path + "\"";
    Console("VpnManager: Executing command: " + command_line);

    ChildProcess child;
    std::error_code ec;
    // The token and privilege failures share a code in pairs and are told apart by their message.
    // A failed creation is the one case that also prints the system's error number.
    switch (child.Start(PathFromUtf8(executable), {"run", "-c", config_path}, command_line, output_, ec)) {
        case ChildProcess::StartError::kNone: break;
        case ChildProcess::StartError::kOpenToken:
            return StartFailure{"TOKEN_ERROR", "Failed to open process token"};
        case ChildProcess::StartError::kDuplicateToken:
            return StartFailure{"TOKEN_ERROR", "Failed to duplicate token"};
        case ChildProcess::StartError::kLookupPrivilege:
            return StartFailure{"PRIVILEGE_ERROR", "Failed to lookup privilege value"};
        case ChildProcess::StartError::kAdjustPrivilege:
            return StartFailure{"PRIVILEGE_ERROR", "Failed to adjust token privileges"};
        case ChildProcess::StartError::kCreateProcess:
            Console("VpnManager: Failed to create process, error: " + std::to_string(ec.value()));
            return StartFailure{"PROCESS_START_FAILED", "Failed to start process with elevated privileges"};
    }

    std::uint32_t pid = 0;
    bool assigned = false;
    {
        std::lock_guard lock(process_mutex_);
        // The child stays local until it has started, so a failed launch leaves process_
        // untouched. The pid is copied under the lock for use after it.
        process_ = std::move(child);
        pid = process_.pid();
    }
    running_.store(true);
    // Written straight after the launch, before the stability wait, so that a later run can find
    // this process by its record if the host dies from here on.
    WriteProcessRecord(InstallDirectory() / "data", pid);
    Console("VpnManager: Process created successfully, PID: " + std::to_string(pid));
    {
        std::lock_guard lock(process_mutex_);
        // A failed assignment does not fail the start: the process goes on outside the job and the
        // log carries a warning.
        assigned = job_.Assign(process_, ec);
    }
    Log(assigned ? "Process assigned to Job Object successfully"
                 : "Warning: Failed to assign process to Job Object");
    return std::nullopt;
}

std::optional<VpnManager::StartFailure> VpnManager::ConfirmRunning() {
    Log("Waiting 1 second to verify process stability...");
    // A sing-box that exits within this wait is reported as a failed start together with its
    // output; one that exits later is noticed by the monitor or a status call. The reply is held
    // back meanwhile.
    std::this_thread::sleep_for(options_.stability_wait);
    std::uint32_t exit_code = 0;
    bool code_read = false;
    {
        std::lock_guard lock(process_mutex_);
        code_read = process_.ExitCode(exit_code);
    }
    Console("VpnManager: Process exit code check - Success: " + std::to_string(code_read ? 1 : 0) +
            ", Exit code: " + std::to_string(exit_code) + " (STILL_ACTIVE = " + std::to_string(kStillActive) +
            ")");

    // Only a code that was read and says still active counts as started. Any other code means it
    // has ended, and an unreadable one leads to a kill below.
    if (code_read && exit_code == kStillActive) {
        // The flags are reset before the thread exists, because its loop tests them from the first
        // pass. stop_monitor_ is still true from the StopLogMonitor call in CreateJobAndPipe and
        // would end the new monitor at once.
        stop_monitor_.store(false);
        ending_.store(false);
        monitor_done_.store(false);
        output_tail_.Clear();
        monitor_thread_ = std::make_unique<std::thread>(&VpnManager::LogMonitorLoop, this);
        Log("Log monitor thread started");
        return std::nullopt;
    }

    Log("Process started but terminated immediately, capturing output...");
    if (!code_read) {
        // Its state is unknown, so it may still run and hold the pipe open: make sure it ends,
        // or the read below would never finish.
        std::lock_guard lock(process_mutex_);
        process_.Kill();
    }
    const std::string captured = CaptureImmediateExitOutput();
    {
        std::lock_guard lock(process_mutex_);
        // Released here so that has_process() is false and the next start does not try to end it
        // again.
        process_.Close();
    }
    running_.store(false);
    return StartFailure{"PROCESS_TERMINATED_IMMEDIATELY", "sing-box启动失败。错误信息: " + captured};
}

std::string VpnManager::CaptureImmediateExitOutput() {
    // The host's own write end must be closed first, or the pipe would never reach its end and the
    // loop below would block after the last output.
    output_.CloseWriteEnd();
    Log("Reading process output...");
    std::string captured;
    char buffer[1024];
    for (;;) {
        // One byte is kept back for the terminator: at most 1023 of the 1024 are filled, so
        // buffer[n] stays inside the array.
        const std::ptrdiff_t n = output_.Read(buffer, sizeof buffer - 1);
        if (n <= 0) break;
        buffer[n] = '\0';
        captured.append(buffer, std::strlen(buffer));  // up to the first NUL of the chunk
    }
    return captured;
}

void VpnManager::ReleaseStartResources() {
    // While the monitor of an earlier start still runs, the pipe is its own to read.
    if (!monitor_thread_) {
        output_.CloseReadEnd();
        output_.CloseWriteEnd();
    }
    job_.Close();
}

std::string VpnManager::GetSingBoxExecutablePath() {
    // An empty string is the one sign of failure to the caller, so exceptions are turned into it
    // as well.
    try {
        const std::string architecture = GetSystemArchitecture();
        // Anything but "arm64" maps to amd64, so "x86" and "x64" both look for sing-box-amd64
        // first.
        const std::string suffix = architecture == "arm64" ? "arm64" : "amd64";

        const std::filesystem::path install = InstallDirectory();
        if (install.empty()) {
            Log("Failed to get module filename");
            return std::string();
        }
        auto candidate_for = [&](const std::string& s) {
            return install / "data" / ("sing-box-" + s + ExecutableSuffix());
        };

        const std::filesystem::path primary = candidate_for(suffix);
        Console("VpnManager: Looking for sing-box at: " + Utf8FromPath(primary));
        // This form of exists throws on a file system error, which then ends in the catch below
        // and reads as not found.
        if (std::filesystem::exists(primary)) {
            Log("Found sing-box executable");
            return Utf8FromPath(primary);
        }
        // The architecture already tried is skipped, which leaves one candidate: with suffix
        // "amd64" only sing-box-arm64 is tested here.
        for (const std::string fallback : {"amd64", "arm64"}) {
            if (fallback == suffix) continue;
            const std::filesystem::path candidate = candidate_for(fallback);
            if (std::filesystem::exists(candidate)) {
                Console("VpnManager: Found sing-box executable (fallback): " + Utf8FromPath(candidate));
                return Utf8FromPath(candidate);
            }
        }
        Log("sing-box not found");
        return std::string();
    } catch (const std::exception& e) {
        Console(std::string("VpnManager: Exception in GetSingBoxExecutablePath: ") + e.what());
        return std::string();
    } catch (...) {
        Log("Unknown exception in GetSingBoxExecutablePath");
        return std::string();
    }
}

std::string VpnManager::GetSystemArchitecture() const {
    const std::string& forced = options_.architecture;
    // Any other value, the empty one included, falls through to the detected architecture.
    if (forced == "x86" || forced == "x64" || forced == "arm64") return forced;
    return SystemArchitecture();
}

// ---- output monitor -----------------------------------------------------------------------

void VpnManager::LogMonitorLoop() {
    Log("Log monitor thread started");
    // With the host's copy gone, reads can report the end of the pipe once sing-box has closed its
    // own. The child was launched before this thread started, so it already holds what it needs.
    output_.CloseWriteEnd();

    char buffer[4096];
    while (!stop_monitor_.load() && output_.has_read_end()) {
        const std::ptrdiff_t n = output_.Read(buffer, sizeof buffer - 1);
        if (n > 0) {
            output_tail_.Append(buffer, static_cast<std::size_t>(n));
            // Goes straight back to reading, so a backlog is taken in before the state of the
            // process is looked at.
            continue;
        }
        if (n == 0 && ending_.load()) break;  // a stop ended it and everything it wrote is read
        if (stop_monitor_.load()) break;
        std::this_thread::sleep_for(kMonitorIdleSleep);
        // running_ turns false once a status call has released the process, and that call then
        // sees to the routing. From there this loop only idles until a stop sets its flags.
        if (!running_.load()) continue;
        bool ended = false;
        std::string end;
        {
            // Other threads may replace or close process_, so its state and the text about its end
            // are taken together under the lock.
            std::lock_guard lock(process_mutex_);
            std::uint32_t code = 0;
            ended = process_.valid() && process_.ExitCode(code) && code != kStillActive;
            if (ended) end = process_.EndDescription();
        }
        // Outside the lock on purpose: clearing the routing may run several programs, and a status
        // call should not have to wait for process_mutex_ meanwhile.
        if (ended) {
            Log("sing-box process terminated, stopping log monitor");
            if (!end.empty()) Log("Managed process ended: " + end);
            // It ended on its own: its last words are what explains why.
            for (const std::string& line : output_tail_.Lines()) Log(line, kSingBoxLogTag);
            // process_ and running_ keep their values here; the next status, stop or start call
            // releases the ended process.
            ClearTunnelLeftoversIfGone();
            break;
        }
    }
    Log("Log monitor thread stopped");
    // Set as the last step, so a draining stop that sees it knows that no more output will be
    // read.
    monitor_done_.store(true);
}

// Joins the monitor and closes both pipe ends; with no monitor it just closes them. The caller
// must not hold process_mutex_, because the monitor may need it to finish and the join would then
// never return. Draining works through ending_, which has to be set beforehand for the monitor to
// leave at the end of the output.
void VpnManager::StopLogMonitor(bool drain) {
    Log("Stopping log monitor...");
    if (drain && monitor_thread_) {
        // The monitor leaves at the end of the output; bounded, since something else may still
        // hold the pipe's write end.
        const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
        while (!monitor_done_.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Set before the wake-up: a monitor released from its read tests this flag, and would
    // otherwise go on reading.
    stop_monitor_.store(true);
    if (monitor_thread_ && monitor_thread_->joinable()) {
        Log("Waiting for log monitor thread to finish...");
        // A silent sing-box would leave the monitor blocked in its read for good.
        output_.Wake();
        monitor_thread_->join();
        monitor_thread_.reset();
        Log("Log monitor thread finished");
    }
    // The ends are closed after the join, since the monitor reads from output_ until then.
    output_.CloseReadEnd();
    output_.CloseWriteEnd();
    Log("Log monitor stopped");
}

// ---- stop and status ----------------------------------------------------------------------

void VpnManager::EndManagedProcess(bool log_steps) {
    {
        // Held through the waits, so a status call gets its answer after the outcome is known. It
        // is released before StopLogMonitor, whose join may depend on the monitor getting this
        // lock.
        std::lock_guard lock(process_mutex_);
        if (process_.valid()) {
            if (log_steps && running_.load()) Log("Terminating managed process...");
            // The monitor goes on draining the pipe while sing-box cleans up: sing-box logs as it
            // removes its routes and rules, and a write into a closed pipe would end it half-way
            // (SIGPIPE), leaving them behind.
            ending_.store(true);
            std::error_code ec;
            if (process_.Terminate(ec)) {
                // The wait is bounded by termination_wait. Only when that runs out is the process
                // killed, which gives it no chance to remove its routing.
                if (process_.WaitForExit(options_.termination_wait)) {
                    if (log_steps) Log("Managed process terminated successfully");
                } else {
                    if (log_steps) Log("Managed process termination timeout");
                    // It did not end when asked: end it without asking.
                    process_.Kill();
                    process_.WaitForExit(kForcedEndWait);
                }
            } else if (log_steps) {
                Console("VpnManager: Failed to terminate managed process, error: " +
                        std::to_string(ec.value()));
            }
            // Whether it went through its own clean-up (an exit status) or was cut short (a signal).
            if (const std::string end = process_.EndDescription(); !end.empty()) {
                Log("Managed process ended: " + end);
            }
        }
    }
    // Runs even when there was no valid process, so that the monitor of a sing-box that ended
    // earlier is joined too.
    StopLogMonitor(/*drain=*/true);
    std::uint32_t forgotten = 0;
    {
        std::lock_guard lock(process_mutex_);
        forgotten = ForgetProcess();
    }
    EndUnguardedSingBox(forgotten);
}

// The caller holds process_mutex_. The pid is read before Close and returned, so that the record
// can be checked against it once the lock is released.
std::uint32_t VpnManager::ForgetProcess() {
    const std::uint32_t pid = process_.pid();
    process_.Close();
    running_.store(false);
    return pid;
}

void VpnManager::EndUnguardedSingBox(std::uint32_t pid) {
    // The status call passes 0 when it has released no process.
    if (pid == 0) return;
    const std::filesystem::path data_dir = InstallDirectory() / "data";
    std::uint32_t recorded = 0;
    // Reading the record also drops it once its sing-box has ended; one that cannot be checked
    // stays, so a later status does not take it for stopped.
    const RecordedState state = CheckProcessRecord(data_dir, &recorded);
    // Goes on only for a record that is running or orphaned and names the same pid; a record of
    // some other process is not this call's to end.
    if (recorded != pid || state == RecordedState::kNone || state == RecordedState::kUnknown) return;
    Log("sing-box (PID " + std::to_string(pid) + ") outlived the guard that would end it; ending it");
    if (!EndRecordedProcess(data_dir, options_.termination_wait)) {
        Log("sing-box (PID " + std::to_string(pid) + ") could not be ended");
    }
}

void VpnManager::HandleStopVpnMethod(std::unique_ptr<MethodResult> result) {
    Log("HandleStopVpnMethod called");
    Log("Stopping VPN...");

    EndManagedProcess(true);

    // Every name is swept, also after one that ended something.
    bool any_terminated = false;
    // The managed process is already gone by now. The sweep and the record after it reach a
    // sing-box of ours that this manager holds no handle to, such as one from an earlier run of
    // the host.
    for (const std::string& base : SweepBaseNames()) {
        if (KillProcessesByName(base + ExecutableSuffix())) any_terminated = true;
    }
    if (any_terminated) Log("Additional sing-box processes terminated");
    // Also one whose executable cannot be read (started from a file with capabilities).
    if (!EndRecordedProcess(InstallDirectory() / "data", options_.termination_wait)) {
        Log("The recorded sing-box process could not be ended");
    }

    ReleaseStartResources();
    // Comes last, since ClearLeftovers would keep the routing for any sing-box that still runs.
    ClearTunnelLeftoversIfGone();

    Log("VPN stop operation completed");
    result->Success();
}

bool VpnManager::KillProcessesByName(const std::string& name) {
    Console("VpnManager: Attempting to terminate processes: " + name);
    std::vector<ProcessEntry> processes;
    // A list that cannot be read returns false, just as finding no match does.
    if (std::error_code ec; !SnapshotProcesses(processes, ec)) {
        Console("VpnManager: Failed to list processes, error: " + std::to_string(ec.value()));
        return false;
    }
    // One success is enough to make this true, and a failure on another entry does not take it
    // back.
    bool any_terminated = false;
    const std::filesystem::path data_dir = InstallDirectory() / "data";
    for (const ProcessEntry& entry : processes) {
        if (!RunsProgram(entry, data_dir, name)) continue;
        const std::string pid = std::to_string(entry.pid);
        Console("VpnManager: Found process: " + name + " (PID: " + pid + ")");
        switch (TerminateProcessById(entry.pid, name, options_.termination_wait)) {
            case TerminateOutcome::kTerminated:
                Console("VpnManager: Successfully terminated process PID: " + pid);
                any_terminated = true;
                break;
            case TerminateOutcome::kFailed:
                Console("VpnManager: Failed to terminate process PID: " + pid);
                break;
            // Neither counted nor printed, unlike a failed termination.
            case TerminateOutcome::kNotOpened: break;
        }
    }
    Console(any_terminated ? "VpnManager: All " + name + " processes terminated"
                           : "VpnManager: No " + name + " processes found");
    return any_terminated;
}

void VpnManager::HandleGetVpnStatusMethod(std::unique_ptr<MethodResult> result) {
    // Three sources are asked in turn: the held process, the record, and the process list. A later
    // one is consulted only while the earlier ones have found nothing running. The call does more
    // than read, since it can release an ended process, end an orphan and clear routing.
    bool answer = false;
    bool known = false;
    std::uint32_t forgotten = 0;
    {
        std::lock_guard lock(process_mutex_);
        std::uint32_t code = 0;
        // An exit code that cannot be read leaves known false and the process in place, and the
        // record then decides.
        if (running_.load() && process_.valid() && process_.ExitCode(code)) {
            if (code == kStillActive) {
                answer = true;
                known = true;
            } else {
                // Ended on its own: release it; the job, pipe and monitor wait for the stop.
                forgotten = ForgetProcess();
            }
        }
    }
    // What ended may be only the guard (killed on its own): its sing-box would run on unwatched.
    EndUnguardedSingBox(forgotten);
    if (!known) {
        const std::filesystem::path data_dir = InstallDirectory() / "data";
        const auto log = [this](const std::string& message) { Log(message); };
        // The record tells where the executable cannot; one that cannot be checked is not
        // taken for stopped.
        switch (CheckProcessRecord(data_dir)) {
            case RecordedState::kRunning:
            case RecordedState::kUnknown: answer = true; break;
            case RecordedState::kOrphan:
                // An orphan is ended on sight. It counts as running only when that fails, hence
                // the negation.
                answer = !EndOrphanedSingBox(data_dir, options_.termination_wait, log);
                break;
            case RecordedState::kNone: break;
        }
        if (!answer) {
            std::vector<ProcessEntry> processes;
            // A list that cannot be read adds nothing to what the record told.
            if (std::error_code ec; SnapshotProcesses(processes, ec)) answer = AnyOfOurs(processes);
        }
        // Only a final answer of false leads here, so the routing of a tunnel reported as running
        // is not touched.
        if (!answer) ClearTunnelLeftoversIfGone();
    }
    Console(std::string("VpnManager: VPN状态检查 - 进程运行状态: ") + (answer ? "true" : "false"));
    result->Success(answer);
}

bool VpnManager::AnyOfOurs(const std::vector<ProcessEntry>& processes) const {
    const std::filesystem::path data_dir = InstallDirectory() / "data";
    const auto& names = SweepBaseNames();
    // Sets how many names are tried from the front of the list; a count of 1 means "sing-box"
    // alone, without the two names that carry an architecture.
    const std::size_t count = StatusFallbackNameCount(names.size());
    for (const ProcessEntry& entry : processes) {
        for (std::size_t i = 0; i < count; ++i) {
            if (RunsProgram(entry, data_dir, names[i] + ExecutableSuffix())) return true;
        }
    }
    return false;
}

// Stays true for a process that has ended on its own but has not been released yet, so a start in
// that state still goes through the full stop.
bool VpnManager::has_process() const {
    std::lock_guard lock(process_mutex_);
    return process_.valid();
}

std::uint32_t VpnManager::process_id() const {
    std::lock_guard lock(process_mutex_);
    return process_.pid();
}

// ---- TUN driver ---------------------------------------------------------------------------

void VpnManager::HandleCheckTunDriverMethod(std::unique_ptr<MethodResult> result) {
    Log("HandleCheckTunDriverMethod called");
    Log("Checking TUN driver availability...");
    const bool available = CheckWinTunDriver();
    Console(std::string("VpnManager: TUN driver available: ") + (available ? "true" : "false"));
    result->Success(available);
}

void VpnManager::HandleInstallWinTunDriverMethod(std::unique_ptr<MethodResult> result) {
    Log("HandleInstallWinTunDriverMethod called");
    Log("Installing WinTun driver...");
    // With the library already loaded the preparation is skipped. Its own outcome is not looked at
    // here, because the load that follows shows whether it worked.
    if (!tun_driver_.loaded()) PrepareTunDriver(InstallDirectory());
    if (LoadWinTunLibrary()) {
        Log("WinTun driver installed and loaded successfully");
        result->Success(true);
        return;
    }
    Log("Failed to install WinTun driver");
    result->Error("WINTUN_INSTALL_FAILED", "Failed to install WinTun driver");
}

// Tests by really loading the library and unloading it again. The library is therefore unloaded
// after a successful check, even if an install call had loaded it before.
bool VpnManager::CheckWinTunDriver() {
    Log("Checking WinTun driver availability...");
    if (LoadWinTunLibrary()) {
        Log("WinTun library loaded successfully");
        UnloadWinTunLibrary();
        return true;
    }
    Log("WinTun driver not available");
    return false;
}

bool VpnManager::LoadWinTunLibrary() {
    Log("Loading WinTun library...");
    // Keeps a repeated call from loading over the library already held, so one unload is enough.
    if (tun_driver_.loaded()) {
        Log("WinTun library already loaded");
        return true;
    }
    const std::string path = GetWinTunDllPath();
    if (path.empty()) {
        Log("WinTun DLL not found");
        return false;
    }
    Console("VpnManager: Loading WinTun from: " + path);
    std::error_code ec;
    if (tun_driver_.Load(PathFromUtf8(path), InstallDirectory(), ec)) {
        Log("WinTun library loaded successfully");
        return true;
    }
    Console("VpnManager: Failed to load WinTun DLL, error: " + std::to_string(ec.value()));
    return false;
}

void VpnManager::UnloadWinTunLibrary() {
    // Lets the destructor call this whether or not anything was loaded.
    if (!tun_driver_.loaded()) return;
    Log("Unloading WinTun library...");
    tun_driver_.Unload();
    Log("WinTun library unloaded");
}

std::string VpnManager::GetWinTunDllPath() {
    const std::filesystem::path install = InstallDirectory();
    if (install.empty()) {
        Log("Failed to get application path");
        return std::string();
    }
    // The architecture is passed on as it is: "x86" stays "x86" here, while the sing-box lookup
    // turns it into amd64.
    const std::filesystem::path path = TunDriverPath(install, GetSystemArchitecture());
    Console("VpnManager: Expected WinTun path: " + Utf8FromPath(path));
    if (PathExists(path)) return Utf8FromPath(path);
    Log("WinTun DLL not found at expected path");
    return std::string();
}

// ---- helpers ------------------------------------------------------------------------------

std::filesystem::path VpnManager::InstallDirectory() const {
    // A directory set in the options wins over the detected one. The result may be empty, which
    // both file lookups test for before they build a path.
    if (!options_.install_directory.empty()) return options_.install_directory;
    return norvi::platform::InstallDirectory();
}

void VpnManager::Log(const std::string& message, const char* tag) const {
    NativeLogger::Instance().Info(message, tag);
    // The observer runs on the calling thread, which may be the monitor's. EndManagedProcess logs
    // while it holds process_mutex_, so an observer that calls has_process() or process_id() would
    // try to take that lock a second time.
    if (options_.line_observer) {
        options_.line_observer({OutputLine::Kind::kLog, tag, message});
    }
}

void VpnManager::Console(const std::string& message) const {
    std::fputs(message.c_str(), stdout);
    std::fputc('\n', stdout);
    // Standard output is usually buffered in blocks when it is not a terminal; the flush gets each
    // line to a reader at once.
    std::fflush(stdout);
    if (options_.line_observer) {
        options_.line_observer({OutputLine::Kind::kConsole, std::string(), message});
    }
}
