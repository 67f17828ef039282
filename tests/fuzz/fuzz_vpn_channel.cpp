// Calls on "com.norvi.assistant/vpn_process" with any method name and any argument value,
// through the messenger and the channel into VpnManager's dispatch and argument checks.
//
// Nothing may start: the manager's install directory is an empty temporary folder, so a
// "start_vpn" that passes its checks ends at "sing-box executable not found", and reaching
// the job step traps. "stop_vpn" and "get_vpn_status" still sweep and scan the process list
// and the routing, so scripts/fuzz runs this target as PID 1 of its own PID and network
// namespaces, and it refuses to run anywhere else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

#include "host/channel/messenger.h"
#include "host/channel/method_channel.h"
#include "host/vpn_manager/vpn_manager.h"

namespace fs = std::filesystem;
using norvi::channel::EncodableList;
using norvi::channel::EncodableMap;
using norvi::channel::EncodableValue;
using norvi::channel::Messenger;
using norvi::channel::MethodReply;
using norvi::channel::MethodResult;

namespace {

struct Fixture {
    fs::path root;
    fs::path config;  // an existing configuration file
    std::deque<std::function<void()>> queue;
    std::unique_ptr<Messenger> messenger;
    std::unique_ptr<VpnManager> manager;
    std::unique_ptr<norvi::channel::MethodChannel> channel;
    bool reached_launch = false;
};

Fixture* g_fixture = nullptr;

void removeRoot() {
    std::error_code ec;
    if (g_fixture) fs::remove_all(g_fixture->root, ec);
}

// The engine's standard method codec, as far as this channel's values go: a type byte, then
//   0 null, 1 true, 2 false, 3 int32 LE, 4 int64 LE, 6 float64 LE, 7 text, 12 list, 13 map;
// sizes are one byte below 254, 254 + two bytes LE, or 255 + four bytes LE. A text beginning
// "@/" names a file under the manager's temporary install directory ("@/config.json" exists).
class Decoder {
public:
    Decoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool atEnd() const { return pos_ == size_; }

    std::optional<EncodableValue> value(int depth = 0) {
        if (depth > 32 || atEnd()) return std::nullopt;
        switch (data_[pos_++]) {
            case 0: return EncodableValue();
            case 1: return EncodableValue(true);
            case 2: return EncodableValue(false);
            case 3: {
                std::uint64_t n = 0;
                if (!little(4, n)) return std::nullopt;
                return EncodableValue(static_cast<std::int64_t>(static_cast<std::int32_t>(n)));
            }
            case 4: {
                std::uint64_t n = 0;
                if (!little(8, n)) return std::nullopt;
                return EncodableValue(static_cast<std::int64_t>(n));
            }
            case 6: {
                std::uint64_t n = 0;
                if (!little(8, n)) return std::nullopt;
                double d = 0;
                std::memcpy(&d, &n, sizeof d);
                return EncodableValue(d);
            }
            case 7: {
                std::optional<std::string> s = text();
                if (!s) return std::nullopt;
                if (s->rfind("@/", 0) == 0) return EncodableValue((g_fixture->root / s->substr(2)).string());
                return EncodableValue(std::move(*s));
            }
            case 12: {
                std::uint64_t n = 0;
                if (!count(n)) return std::nullopt;
                EncodableList list;
                for (std::uint64_t i = 0; i < n; ++i) {
                    std::optional<EncodableValue> element = value(depth + 1);
                    if (!element) return std::nullopt;
                    list.push_back(std::move(*element));
                }
                return EncodableValue(std::move(list));
            }
            case 13: {
                std::uint64_t n = 0;
                if (!count(n)) return std::nullopt;
                EncodableMap map;
                for (std::uint64_t i = 0; i < n; ++i) {
                    // Only text keys cross this channel.
                    std::optional<EncodableValue> key = value(depth + 1);
                    if (!key || !key->IsString()) return std::nullopt;
                    std::optional<EncodableValue> member = value(depth + 1);
                    if (!member) return std::nullopt;
                    map[key->AsString()] = std::move(*member);
                }
                return EncodableValue(std::move(map));
            }
            default: return std::nullopt;
        }
    }

private:
    bool little(size_t bytes, std::uint64_t& out) {
        if (size_ - pos_ < bytes) return false;
        out = 0;
        for (size_t i = 0; i < bytes; ++i) out |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
        pos_ += bytes;
        return true;
    }
    bool count(std::uint64_t& out) {
        if (atEnd()) return false;
        const uint8_t first = data_[pos_++];
        if (first < 254) {
            out = first;
        } else if (!little(first == 254 ? 2 : 4, out)) {
            return false;
        }
        // Every element takes at least one byte.
        return out <= size_ - pos_;
    }
    std::optional<std::string> text() {
        std::uint64_t n = 0;
        if (!count(n)) return std::nullopt;
        std::string s(reinterpret_cast<const char*>(data_) + pos_, static_cast<size_t>(n));
        pos_ += static_cast<size_t>(n);
        return s;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

bool pathExists(const std::string& text) {
    std::error_code ec;
    return !text.empty() && fs::exists(fs::path(std::u8string(text.begin(), text.end())), ec);
}

// The answer the channel's contract gives with no sing-box installed.
MethodReply expectedStartReply(const EncodableValue* arguments) {
    if (arguments == nullptr) return MethodReply::Error("INVALID_ARGUMENTS", "Missing arguments");
    if (!arguments->IsMap()) return MethodReply::Error("INVALID_ARGUMENTS", "Arguments must be a map");
    const auto entry = arguments->AsMap().find("config_path");
    if (entry == arguments->AsMap().end())
        return MethodReply::Error("INVALID_ARGUMENTS", "Missing config_path argument");
    if (!entry->second.IsString())
        return MethodReply::Error("INVALID_ARGUMENTS", "config_path must be a string");
    if (!pathExists(entry->second.AsString()))
        return MethodReply::Error("CONFIG_NOT_FOUND", "Configuration file not found");
    return MethodReply::Error("EXECUTABLE_NOT_FOUND", "sing-box executable not found");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::getpid() != 1) {
        std::fputs("fuzz_vpn_channel: run it through scripts/fuzz (its own PID namespace)\n", stderr);
        std::abort();
    }
    // The manager's log and console lines would drown libFuzzer's.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();

    auto* fixture = new Fixture();
    char pattern[] = "/tmp/norvi-fuzz-vpn-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    fixture->root = pattern;
    fs::create_directories(fixture->root / "data");
    fixture->config = fixture->root / "config.json";
    std::ofstream(fixture->config) << "{}";
    g_fixture = fixture;
    std::atexit(removeRoot);

    const Messenger::PostTask post = [fixture](std::function<void()> task) {
        fixture->queue.push_back(std::move(task));
    };
    fixture->messenger = std::make_unique<Messenger>(post, post);
    VpnManager::Options options;
    options.install_directory = fixture->root;
    options.stability_wait = std::chrono::milliseconds(0);
    options.termination_wait = std::chrono::milliseconds(0);
    options.line_observer = [fixture](const VpnManager::OutputLine& line) {
        if (line.text == "Job Object created successfully") fixture->reached_launch = true;
    };
    fixture->manager = std::make_unique<VpnManager>(options);
    // As RegisterMethodChannelDirect installs it, without its start-up clean-up of the routing.
    fixture->channel =
        std::make_unique<norvi::channel::MethodChannel>(*fixture->messenger, VpnManager::kChannelName);
    VpnManager* manager = fixture->manager.get();
    fixture->channel->SetMethodCallHandler(
        [manager](const norvi::channel::MethodCall& call, std::unique_ptr<MethodResult> result) {
            manager->HandleMethodCall(call, std::move(result));
        },
        Messenger::HandlerThread::kHost);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = *g_fixture;
    // A method call: the method name as a text value, then the argument value unless the
    // message ends there. What does not decode is dropped, as the engine drops it.
    Decoder decoder(data, size);
    const std::optional<EncodableValue> name = decoder.value();
    if (!name || !name->IsString()) return 0;
    const std::string method = name->AsString();
    std::optional<EncodableValue> arguments;
    if (!decoder.atEnd()) {
        arguments = decoder.value();
        if (!arguments || !decoder.atEnd()) return 0;
    }
    const std::optional<EncodableValue> sent = arguments;

    int replies = 0;
    MethodReply reply;
    f.channel->InvokeMethod(method, std::move(arguments), [&](MethodReply r) {
        ++replies;
        reply = std::move(r);
    });
    while (!f.queue.empty()) {
        auto task = std::move(f.queue.front());
        f.queue.pop_front();
        task();
    }

    if (replies != 1 || f.reached_launch || f.manager->has_process() || f.manager->running())
        __builtin_trap();
    const auto sameError = [&](const MethodReply& expected) {
        return reply.IsError() && reply.code == expected.code && reply.message == expected.message &&
               reply.details.IsNull();
    };
    if (method == "start_vpn") {
        if (!sameError(expectedStartReply(sent ? &*sent : nullptr))) __builtin_trap();
    } else if (method == "stop_vpn") {
        if (!reply.IsSuccess() || !reply.value.IsNull()) __builtin_trap();
    } else if (method == "get_vpn_status" || method == "check_tun_driver") {
        if (!reply.IsSuccess() || !reply.value.IsBool()) __builtin_trap();
        if (method == "get_vpn_status" && reply.value.AsBool()) __builtin_trap();
    } else if (method == "install_wintun_driver") {
        const bool ok = reply.IsSuccess() && reply.value.IsBool() && reply.value.AsBool();
        if (!ok && !sameError(MethodReply::Error("WINTUN_INSTALL_FAILED", "Failed to install WinTun driver")))
            __builtin_trap();
    } else if (!reply.IsNotImplemented()) {
        __builtin_trap();
    }
    return 0;
}
