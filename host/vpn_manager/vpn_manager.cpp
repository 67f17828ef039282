#include "host/vpn_manager/vpn_manager.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "host/channel/messenger.h"
#include "host/log_writer/native_logger.h"
#include "host/platform/executable_path.h"

using norvi::channel::EncodableValue;
using norvi::channel::MethodCall;
using norvi::channel::MethodResult;
using namespace norvi::vpn;

namespace {

// Channel texts are UTF-8; paths are built from them the platform's way.
std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool PathExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Base names of the sweep, in order; the status fallback looks for the first only.
const std::vector<std::string>& SweepBaseNames() {
    static const std::vector<std::string> names = {"sing-box", "sing-box-amd64", "sing-box-arm64"};
    return names;
}

constexpr std::chrono::milliseconds kMonitorIdleSleep{100};
constexpr std::chrono::milliseconds kForcedEndWait{1000};

}  // namespace

VpnManager::VpnManager() : VpnManager(Options{}) {}

VpnManager::VpnManager(Options options) : options_(std::move(options)) {}

VpnManager::~VpnManager() {
    try {
        StopLogMonitor();
        if (running_.load()) {
            std::lock_guard lock(process_mutex_);
            EndManagedProcessLocked(false);
            job_.Close();
            running_.store(false);
        }
        UnloadWinTunLibrary();
        monitor_thread_.reset();
        channel_.reset();
    } catch (...) {
        // Teardown at the end of the process: nothing left to report to.
    }
}

void VpnManager::RegisterMethodChannelDirect(norvi::channel::Messenger& messenger) {
    channel_ = std::make_unique<norvi::channel::MethodChannel>(messenger, kChannelName);
    channel_->SetMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            HandleMethodCall(call, std::move(result));
        });
}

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

void VpnManager::HandleStartVpnMethod(const MethodCall& call,
                                      std::unique_ptr<MethodResult> result) {
    Log("HandleStartVpnMethod called");

    const EncodableValue* arguments = call.arguments();
    if (arguments == nullptr) {
        result->Error("INVALID_ARGUMENTS", "Missing arguments");
        return;
    }
    if (!arguments->IsMap()) {
        result->Error("INVALID_ARGUMENTS", "Arguments must be a map");
        return;
    }
    const auto& map = arguments->AsMap();
    const auto entry = map.find("config_path");
    if (entry == map.end()) {
        result->Error("INVALID_ARGUMENTS", "Missing config_path argument");
        return;
    }
    if (!entry->second.IsString()) {
        result->Error("INVALID_ARGUMENTS", "config_path must be a string");
        return;
    }
    const std::string config_path = entry->second.AsString();

    Console("VpnManager: Starting VPN with config: " + config_path);
    if (config_path.empty() || !PathExists(PathFromUtf8(config_path))) {
        result->Error("CONFIG_NOT_FOUND", "Configuration file not found");
        return;
    }
    Console("VpnManager: Config file exists: " + config_path);

    const std::string executable = GetSingBoxExecutablePath();
    if (executable.empty()) {
        result->Error("EXECUTABLE_NOT_FOUND", "sing-box executable not found");
        return;
    }
    Console("VpnManager: Using executable: " + executable);
    if (!PathExists(PathFromUtf8(executable))) {
        result->Error("EXECUTABLE_NOT_FOUND", "sing-box executable file not found");
        return;
    }
    Log("Executable file verified");

    // A second start would otherwise drop the handles of a sing-box that still runs (and hold
    // its ports, so the new one fails): end the earlier one first.
    if (has_process()) {
        Log("Stopping the sing-box process of the earlier start...");
        StopLogMonitor();
        std::lock_guard lock(process_mutex_);
        EndManagedProcessLocked(false);
        running_.store(false);
        job_.Close();
    }

    if (!job_.Create()) {
        job_.Close();
        result->Error("JOB_CREATION_FAILED", "Failed to create Job Object");
        return;
    }
    Log("Job Object created successfully");
    if (!job_.Configure()) {
        job_.Close();
        result->Error("JOB_CONFIG_FAILED", "Failed to configure Job Object");
        return;
    }
    Log("Job Object configured successfully");

    StopLogMonitor();

    if (!output_.Create()) {
        output_.CloseReadEnd();
        output_.CloseWriteEnd();
        job_.Close();
        result->Error("PIPE_CREATION_FAILED", "Failed to create output pipe");
        return;
    }
    Log("Output capture pipe created successfully");

    const std::string command_line = "\"" + executable + "\" run -c \"" + config_path + "\"";
    Console("VpnManager: Executing command: " + command_line);

    ChildProcess child;
    unsigned long os_error = 0;
    const ChildProcess::StartError start_error = child.Start(
        PathFromUtf8(executable), {"run", "-c", config_path}, command_line, output_, os_error);
    if (start_error != ChildProcess::StartError::kNone) {
        if (start_error == ChildProcess::StartError::kCreateProcess) {
            Console("VpnManager: Failed to create process, error: " + std::to_string(os_error));
        }
        output_.CloseReadEnd();
        output_.CloseWriteEnd();
        job_.Close();
        switch (start_error) {
            case ChildProcess::StartError::kOpenToken:
                result->Error("TOKEN_ERROR", "Failed to open process token");
                return;
            case ChildProcess::StartError::kDuplicateToken:
                result->Error("TOKEN_ERROR", "Failed to duplicate token");
                return;
            case ChildProcess::StartError::kLookupPrivilege:
                result->Error("PRIVILEGE_ERROR", "Failed to lookup privilege value");
                return;
            case ChildProcess::StartError::kAdjustPrivilege:
                result->Error("PRIVILEGE_ERROR", "Failed to adjust token privileges");
                return;
            case ChildProcess::StartError::kNone:
            case ChildProcess::StartError::kCreateProcess:
                break;
        }
        result->Error("PROCESS_START_FAILED", "Failed to start process with elevated privileges");
        return;
    }

    std::uint32_t pid = 0;
    {
        std::lock_guard lock(process_mutex_);
        process_ = std::move(child);
        pid = process_.pid();
    }
    running_.store(true);
    Console("VpnManager: Process created successfully, PID: " + std::to_string(pid));

    bool assigned = false;
    {
        std::lock_guard lock(process_mutex_);
        assigned = job_.Assign(process_);
    }
    Log(assigned ? "Process assigned to Job Object successfully"
                 : "Warning: Failed to assign process to Job Object");

    Log("Waiting 1 second to verify process stability...");
    std::this_thread::sleep_for(options_.stability_wait);
    std::uint32_t exit_code = 0;
    bool code_read = false;
    {
        std::lock_guard lock(process_mutex_);
        code_read = process_.ExitCode(exit_code);
    }
    Console("VpnManager: Process exit code check - Success: " + std::to_string(code_read ? 1 : 0) +
            ", Exit code: " + std::to_string(exit_code) + " (STILL_ACTIVE = " +
            std::to_string(kStillActive) + ")");

    if (code_read && exit_code == kStillActive) {
        stop_monitor_.store(false);
        output_tail_.Clear();
        monitor_thread_ = std::make_unique<std::thread>(&VpnManager::LogMonitorLoop, this);
        Log("Log monitor thread started");
        result->Success();
        return;
    }

    Log("Process started but terminated immediately, capturing output...");
    if (!code_read) {
        // Its state is unknown, so it may still run and hold the pipe open: make sure it ends,
        // or the read below would never finish.
        std::lock_guard lock(process_mutex_);
        process_.Kill();
    }
    output_.CloseWriteEnd();
    Log("Reading process output...");
    std::string captured;
    char buffer[1024];
    for (;;) {
        const std::ptrdiff_t n = output_.Read(buffer, sizeof buffer - 1);
        if (n <= 0) break;
        buffer[n] = '\0';
        captured.append(buffer, std::strlen(buffer));  // up to the first NUL of the chunk
    }
    output_.CloseReadEnd();
    {
        std::lock_guard lock(process_mutex_);
        process_.Close();
    }
    running_.store(false);
    if (job_.valid()) job_.Close();
    result->Error("PROCESS_TERMINATED_IMMEDIATELY", "sing-box启动失败。错误信息: " + captured);
}

std::string VpnManager::GetSingBoxExecutablePath() {
    try {
        const std::string architecture = GetSystemArchitecture();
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
        if (std::filesystem::exists(primary)) {
            Log("Found sing-box executable");
            return Utf8FromPath(primary);
        }
        for (const std::string fallback : {"amd64", "arm64"}) {
            if (fallback == suffix) continue;
            const std::filesystem::path candidate = candidate_for(fallback);
            if (std::filesystem::exists(candidate)) {
                Console("VpnManager: Found sing-box executable (fallback): " +
                        Utf8FromPath(candidate));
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
    if (forced == "x86" || forced == "x64" || forced == "arm64") return forced;
    return SystemArchitecture();
}

// ---- output monitor -----------------------------------------------------------------------

void VpnManager::LogMonitorLoop() {
    Log("Log monitor thread started");
    output_.CloseWriteEnd();

    char buffer[4096];
    while (!stop_monitor_.load() && output_.has_read_end()) {
        const std::ptrdiff_t n = output_.Read(buffer, sizeof buffer - 1);
        if (n > 0) {
            output_tail_.Append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (stop_monitor_.load()) break;
        std::this_thread::sleep_for(kMonitorIdleSleep);
        if (!running_.load()) continue;
        bool ended = false;
        {
            std::lock_guard lock(process_mutex_);
            std::uint32_t code = 0;
            ended = process_.valid() && process_.ExitCode(code) && code != kStillActive;
        }
        if (ended) {
            Log("sing-box process terminated, stopping log monitor");
            // It ended on its own: its last words are what explains why.
            for (const std::string& line : output_tail_.Lines()) Log(line, kSingBoxLogTag);
            break;
        }
    }
    Log("Log monitor thread stopped");
}

void VpnManager::StopLogMonitor() {
    Log("Stopping log monitor...");
    stop_monitor_.store(true);
    if (monitor_thread_ && monitor_thread_->joinable()) {
        Log("Waiting for log monitor thread to finish...");
        // A silent sing-box would leave the monitor blocked in its read for good.
        output_.Wake();
        monitor_thread_->join();
        monitor_thread_.reset();
        Log("Log monitor thread finished");
    }
    output_.CloseReadEnd();
    output_.CloseWriteEnd();
    Log("Log monitor stopped");
}

// ---- stop and status ----------------------------------------------------------------------

void VpnManager::EndManagedProcessLocked(bool log_steps) {
    if (!process_.valid()) return;
    unsigned long os_error = 0;
    if (process_.Terminate(os_error)) {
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
                std::to_string(os_error));
    }
    process_.Close();
}

void VpnManager::HandleStopVpnMethod(std::unique_ptr<MethodResult> result) {
    Log("HandleStopVpnMethod called");
    Log("Stopping VPN...");

    StopLogMonitor();

    {
        std::lock_guard lock(process_mutex_);
        if (running_.load() && process_.valid()) {
            Log("Terminating managed process...");
            EndManagedProcessLocked(true);
            running_.store(false);
        }
    }

    // Every name is swept, also after one that ended something.
    bool any_terminated = false;
    for (const std::string& base : SweepBaseNames()) {
        if (KillProcessesByName(base + ExecutableSuffix())) any_terminated = true;
    }
    if (any_terminated) Log("Additional sing-box processes terminated");

    if (job_.valid()) job_.Close();

    Log("VPN stop operation completed");
    result->Success();
}

bool VpnManager::KillProcessesByName(const std::string& name) {
    Console("VpnManager: Attempting to terminate processes: " + name);
    const auto processes = SnapshotProcesses();
    if (!processes) return false;
    bool any_terminated = false;
    for (const ProcessEntry& entry : *processes) {
        if (entry.name != name) continue;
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
            case TerminateOutcome::kNotOpened:
                break;
        }
    }
    Console(any_terminated ? "VpnManager: All " + name + " processes terminated"
                           : "VpnManager: No " + name + " processes found");
    return any_terminated;
}

void VpnManager::HandleGetVpnStatusMethod(std::unique_ptr<MethodResult> result) {
    bool answer = false;
    bool known = false;
    {
        std::lock_guard lock(process_mutex_);
        std::uint32_t code = 0;
        if (running_.load() && process_.valid() && process_.ExitCode(code)) {
            if (code == kStillActive) {
                answer = true;
                known = true;
            } else {
                // Ended on its own: release it; the job, pipe and monitor wait for the stop.
                process_.Close();
                running_.store(false);
            }
        }
    }
    if (!known) {
        const std::string wanted = SweepBaseNames().front() + ExecutableSuffix();
        if (const auto processes = SnapshotProcesses()) {
            for (const ProcessEntry& entry : *processes) {
                if (entry.name == wanted) {
                    answer = true;
                    break;
                }
            }
        }
    }
    Console(std::string("VpnManager: VPN状态检查 - 进程运行状态: ") + (answer ? "true" : "false"));
    result->Success(answer);
}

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
    if (!tun_driver_.loaded()) PrepareTunDriver(InstallDirectory());
    if (LoadWinTunLibrary()) {
        Log("WinTun driver installed and loaded successfully");
        result->Success(true);
        return;
    }
    Log("Failed to install WinTun driver");
    result->Error("WINTUN_INSTALL_FAILED", "Failed to install WinTun driver");
}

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
    unsigned long os_error = 0;
    if (tun_driver_.Load(PathFromUtf8(path), InstallDirectory(), os_error)) {
        Log("WinTun library loaded successfully");
        return true;
    }
    Console("VpnManager: Failed to load WinTun DLL, error: " + std::to_string(os_error));
    return false;
}

void VpnManager::UnloadWinTunLibrary() {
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
    const std::filesystem::path path = TunDriverPath(install, GetSystemArchitecture());
    Console("VpnManager: Expected WinTun path: " + Utf8FromPath(path));
    if (PathExists(path)) return Utf8FromPath(path);
    Log("WinTun DLL not found at expected path");
    return std::string();
}

// ---- helpers ------------------------------------------------------------------------------

std::filesystem::path VpnManager::InstallDirectory() const {
    if (!options_.install_directory.empty()) return options_.install_directory;
    return norvi::platform::InstallDirectory();
}

void VpnManager::Log(const std::string& message, const char* tag) const {
    NativeLogger::Instance().Info(message, tag);
    if (options_.line_observer) {
        options_.line_observer({OutputLine::Kind::kLog, tag, message});
    }
}

void VpnManager::Console(const std::string& message) const {
    std::fputs(message.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (options_.line_observer) {
        options_.line_observer({OutputLine::Kind::kConsole, std::string(), message});
    }
}
