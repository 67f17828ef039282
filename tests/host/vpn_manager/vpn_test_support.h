#pragma once

// Shared by the process-manager tests: a temporary install directory with fixture programs
// copied in under sing-box's names, synchronous calls into VpnManager, and a recorder of the
// lines it writes. OS-neutral: names get the platform's executable suffix.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/channel/method_result.h"
#include "host/platform/executable_path.h"
#include "host/vpn_manager/process_backend.h"
#include "host/vpn_manager/vpn_manager.h"
#include "tests/support/needs.h"

namespace norvi::vpn::testing {

namespace fs = std::filesystem;
using norvi::channel::EncodableList;
using norvi::channel::EncodableMap;
using norvi::channel::EncodableValue;
using norvi::channel::MethodCall;
using norvi::channel::MethodReply;
using norvi::channel::MethodResult;

// A program built next to the test executables (fixtures), with the platform's suffix.
inline fs::path TestProgram(const std::string& name) {
    return norvi::platform::InstallDirectory() / (name + ExecutableSuffix());
}

// A fresh directory under the system temp dir with an empty data/ folder; removed at the end.
class TempInstallDir {
public:
    TempInstallDir() {
        std::random_device random;
        root_ = fs::temp_directory_path() /
                ("norvi-vpn-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        fs::create_directories(root_ / "data");
    }
    ~TempInstallDir() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    TempInstallDir(const TempInstallDir&) = delete;
    TempInstallDir& operator=(const TempInstallDir&) = delete;

    const fs::path& root() const { return root_; }
    fs::path data() const { return root_ / "data"; }

    // Copies `program` to data/<base_name> + suffix, e.g. data/sing-box-amd64; returns the path.
    fs::path InstallAs(const fs::path& program, const std::string& base_name,
                       const fs::path& folder = {}) const {
        const fs::path target = (folder.empty() ? data() : folder) / (base_name + ExecutableSuffix());
        fs::copy_file(program, target, fs::copy_options::overwrite_existing);
        fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
        return target;
    }

    // Writes a config file whose text is `content`; returns its full path (UTF-8).
    std::string WriteConfig(const std::string& content, const std::string& name = "config.json") const {
        const fs::path path = data() / name;
        std::ofstream(path, std::ios::binary) << content << "\n";
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }

private:
    fs::path root_;
};

// Collects every line the manager writes (from any thread).
class LineRecorder {
public:
    std::function<void(const VpnManager::OutputLine&)> Observer() {
        return [this](const VpnManager::OutputLine& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<VpnManager::OutputLine> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Texts of the lines of one kind (and tag, for log lines), in order.
    std::vector<std::string> Texts(VpnManager::OutputLine::Kind kind,
                                   const std::string& tag = VpnManager::kLogTag) const {
        std::vector<std::string> texts;
        for (const auto& line : Lines()) {
            if (line.kind != kind) continue;
            if (kind == VpnManager::OutputLine::Kind::kLog && line.tag != tag) continue;
            texts.push_back(line.text);
        }
        return texts;
    }
    std::vector<std::string> LogTexts() const { return Texts(VpnManager::OutputLine::Kind::kLog); }
    std::vector<std::string> ConsoleTexts() const { return Texts(VpnManager::OutputLine::Kind::kConsole); }
    int CountLog(const std::string& text) const {
        auto texts = LogTexts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    bool HasConsole(const std::string& text) const {
        auto texts = ConsoleTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<VpnManager::OutputLine> lines_;
};

// Calls `method` and returns the one reply (handlers reply before they return).
inline MethodReply Call(VpnManager& manager, const std::string& method,
                        std::optional<EncodableValue> arguments = std::nullopt) {
    std::vector<MethodReply> replies;
    manager.HandleMethodCall(
        MethodCall(method, std::move(arguments)),
        std::make_unique<MethodResult>([&replies](MethodReply r) { replies.push_back(std::move(r)); }));
    EXPECT_EQ(replies.size(), 1u) << "every call must get exactly one reply";
    return replies.empty() ? MethodReply::Error("TEST", "no reply") : replies.front();
}

inline MethodReply StartVpn(VpnManager& manager, const std::string& config_path) {
    return Call(manager, "start_vpn", EncodableValue(EncodableMap{{"config_path", config_path}}));
}

// Whether a process with this id and name is running (ended-but-unreaped ones do not count).
inline bool ProcessRuns(std::uint32_t pid, const std::string& name) {
    std::vector<ProcessEntry> processes;
    if (std::error_code error; !SnapshotProcesses(processes, error)) return false;
    return std::any_of(processes.begin(), processes.end(),
                       [&](const ProcessEntry& e) { return e.pid == pid && e.name == name; });
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A process this test starts itself (not through VpnManager), ended when it goes out of scope.
class StrayProcess {
public:
    StrayProcess(const fs::path& executable, const std::string& config) {
        std::error_code error;
        EXPECT_TRUE(output_.Create(error)) << error.message();
        // Wine now and then refuses to start a program copied a moment before (ERROR_INTERNAL_ERROR)
        // while other tests start theirs; a real fault fails every attempt.
        auto result = ChildProcess::StartError::kNone;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            result = process_.Start(executable, {"run", "-c", config}, "", output_, error);
            if (result == ChildProcess::StartError::kNone) break;
        }
        EXPECT_EQ(result, ChildProcess::StartError::kNone) << "error " << error;
        output_.CloseWriteEnd();
    }
    ~StrayProcess() {
        process_.Kill();
        process_.WaitForExit(std::chrono::milliseconds(3000));
        process_.Close();
    }
    std::uint32_t pid() const { return process_.pid(); }
    bool Ended() const {
        std::uint32_t code = 0;
        return !process_.ExitCode(code) || code != kStillActive;
    }
    // A terminate request is asynchronous on Windows; the process is gone a moment later.
    bool EndsWithin(std::chrono::milliseconds limit) { return process_.WaitForExit(limit) || Ended(); }

private:
    OutputPipe output_;
    ChildProcess process_;
};

}  // namespace norvi::vpn::testing

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/wait.h>
#endif

namespace norvi::vpn::testing {

// Orphans of processes this test starts (a killed host's sing-box) become this process's
// children on Linux, so they can be reaped instead of piling up; elsewhere nothing to do.
inline void AdoptOrphans() {
#ifdef __linux__
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

inline void ReapIfChild(std::uint32_t pid) {
#ifdef __linux__
    ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
#else
    (void)pid;
#endif
}

// The build tree's bin/ (laid out like the install directory, with the real sing-box in data/).
inline std::optional<fs::path> BuiltInstallDir() {
    const char* dir = std::getenv("NORVI_TEST_BIN_DIR");
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    return fs::path(dir);
}

// A sing-box configuration without TUN: one mixed inbound on loopback, direct outbound.
inline std::string LoopbackOnlyConfig(int port) {
    return R"({"log":{"level":"info"},"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":)" +
           std::to_string(port) + R"(}],"outbounds":[{"type":"direct","tag":"direct"}]})";
}

// The same with sing-box's log settings as the product writes them ("log": {}: every level
// down to trace), so it writes a line for every connection it handles or closes.
inline std::string LoopbackProductLogConfig(int port) {
    return R"({"log":{},"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":)" +
           std::to_string(port) + R"(}],"outbounds":[{"type":"direct","tag":"direct"}]})";
}

// A port from the dynamic range; a clash shows up as sing-box exiting at once, and tests retry.
inline int RandomPort() {
    std::random_device random;
    return 20000 + static_cast<int>(random() % 30000);
}

// Reads a host child's output until its status line ("STARTED ...", "FAILED ...", "STATUS ...").
inline std::string HostStatusLine(OutputPipe& output) {
    std::string text;
    char buffer[512];
    for (;;) {
        for (const char* marker : {"STARTED ", "FAILED ", "STATUS "}) {
            const auto at = text.find(marker);
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                return text.substr(at, text.find('\n', at) - at);
            }
        }
        const std::ptrdiff_t n = output.Read(buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace norvi::vpn::testing
