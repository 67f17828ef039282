/*
 * Finds and deletes the ip rules and routes at sing-box's priorities and table by running the
 * system's `ip` and parsing its text output. Both public functions walk the two address families
 * and read the same listings through SingBoxRules and SingBoxRoutes, where a listing that fails
 * reads as empty. Finding also looks up the link state of the devices its routes name. Removal
 * makes no such check and deletes whatever matches, so a caller has to rule out a running tunnel
 * first.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <unistd.h>

#include <sys/wait.h>

#include "host/platform/scoped_fd.h"
#include "host/vpn_manager/tunnel_leftovers.h"

extern char** environ;

namespace norvi::vpn {

namespace {

using platform::ScopedFd;

struct Family {
    const char* flag;  // "-4" or "-6"
    const char* name;  // "IPv4" or "IPv6"
};
constexpr Family kFamilies[] = {{"-4", "IPv4"}, {"-6", "IPv6"}};

const char* IpProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return nullptr;
}

// Runs `ip` with these arguments (never a shell or PATH) and returns its standard output when
// it exits with 0.
std::optional<std::string> RunIp(std::vector<std::string> arguments) {
    const char* program = IpProgram();
    if (program == nullptr) return std::nullopt;
    // argv[0] is the program's name by convention. It goes in before the pointers are taken,
    // because inserting into the vector later could move the strings they point to.
    arguments.insert(arguments.begin(), "ip");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 puts on
    // its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    ScopedFd read_end(fds[0]);
    ScopedFd write_end(fds[1]);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end has to go before the read loop, or read would never report the
    // end of the output.
    write_end.reset();
    if (spawned != 0) return std::nullopt;

    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    // The wait comes after the output is read to its end: an `ip` that fills the pipe would block
    // in its write while this waited for it to exit.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal counts as a failure like a non-zero exit, and output read so far is
    // dropped rather than returned in part.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The priority of an `ip rule show` line ("9000:\tfrom all lookup 2022"), or -1.
int RulePriority(const std::string& line) {
    char* end = nullptr;
    const long priority = std::strtol(line.c_str(), &end, 10);
    // For "9000:\tfrom all" strtol stops at the colon and gives 9000. A line without a leading
    // number leaves end at the start and gives -1, which lies outside the range SingBoxRules
    // keeps.
    return end != line.c_str() && *end == ':' ? static_cast<int>(priority) : -1;
}

std::vector<std::string> SingBoxRules(const Family& family) {
    std::vector<std::string> rules;
    const auto shown = RunIp({family.flag, "rule", "show"});
    if (!shown) return rules;
    for (const std::string& line : Lines(*shown)) {
        const int priority = RulePriority(line);
        if (priority >= kSingBoxFirstRulePriority && priority <= kSingBoxLastRulePriority)
            rules.push_back(line);
    }
    return rules;
}

std::vector<std::string> SingBoxRoutes(const Family& family) {
    // Fails (and so reads as empty) while the table does not exist.
    const auto shown = RunIp({family.flag, "route", "show", "table", std::to_string(kSingBoxRouteTable)});
    return shown ? Lines(*shown) : std::vector<std::string>();
}

// The device of a route line ("... dev tun0 ..."), or empty.
std::string RouteDevice(const std::string& route) {
    std::istringstream words(route);
    for (std::string word; words >> word;) {
        // The second extraction takes the word after "dev": "default dev tun0 scope link" gives
        // "tun0". A line that ends in "dev" fails it, which also ends the loop with an empty
        // result.
        if (word == "dev" && words >> word) return word;
    }
    return std::string();
}

bool DeviceIsUp(const std::string& device) {
    const auto shown = RunIp({"-o", "link", "show", "dev", device});
    if (!shown) return false;
    const auto open = shown->find('<');
    const auto close = shown->find('>');
    // Only the flag list is searched, such as "<POINTOPOINT,UP,LOWER_UP>", so a device name cannot
    // match by chance.
    return open != std::string::npos && close != std::string::npos &&
           shown->substr(open, close - open).find("LOWER_UP") != std::string::npos;
}

}  // namespace

TunnelRouting FindTunnelRouting() {
    TunnelRouting found;
    for (const Family& family : kFamilies) {
        for (auto& rule : SingBoxRules(family)) found.entries.push_back({family.name, std::move(rule)});
        for (auto& route : SingBoxRoutes(family)) {
            // A route goes with its device; a device with carrier has a sing-box attached, seen
            // from here or not (another PID namespace may share this network).
            const std::string device = RouteDevice(route);
            if (!device.empty() && DeviceIsUp(device) &&
                std::find(found.live_devices.begin(), found.live_devices.end(), device) ==
                    found.live_devices.end()) {
                found.live_devices.push_back(device);
            }
            found.entries.push_back({family.name, std::move(route)});
        }
    }
    return found;
}

std::vector<RoutingEntry> RemoveTunnelLeftovers() {
    std::vector<RoutingEntry> removed;
    for (const Family& family : kFamilies) {
        // Each deletion by priority removes one rule of that priority, as sing-box's own does.
        for (auto& rule : SingBoxRules(family)) {
            // Two rules listed at 9000 lead to two deletions. Those that fail are left out of the
            // returned list.
            if (RunIp({family.flag, "rule", "del", "priority", std::to_string(RulePriority(rule))})) {
                removed.push_back({family.name, std::move(rule)});
            }
        }
        // Listed before the flush, since afterwards the table has nothing left to report.
        auto routes = SingBoxRoutes(family);
        if (!routes.empty() &&
            RunIp({family.flag, "route", "flush", "table", std::to_string(kSingBoxRouteTable)})) {
            for (auto& route : routes) removed.push_back({family.name, std::move(route)});
        }
    }
    return removed;
}

}  // namespace norvi::vpn
