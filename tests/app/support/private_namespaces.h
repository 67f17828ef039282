#pragma once

// Re-runs the test program inside namespaces of its own (through unshare(1)), so that a sweep
// of sing-box processes by name only sees this test's processes, and TUN routes only touch a
// network the test made. The program is PID 1 there: when it ends, everything it left ends too.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvi_test {

inline constexpr const char* kInsideMarker = "NORVI_TEST_PRIVATE_NAMESPACES";

// The marker names the unshare options it was made with, so a program started from inside
// other namespaces does not take them for its own.
inline std::string MarkerFor(const std::vector<std::string>& unshareOptions) {
    std::string marker;
    for (const auto& option : unshareOptions) marker += option + " ";
    return marker;
}

inline bool InsidePrivateNamespaces(const std::vector<std::string>& unshareOptions) {
    const char* marker = std::getenv(kInsideMarker);
    return marker != nullptr && marker == MarkerFor(unshareOptions) && ::getpid() == 1;
}

// Returns true inside the namespaces and false when they cannot be made (not root, unless the
// options ask for a user namespace that maps the user to root); otherwise it does not return:
// the program runs again inside them, or exits with 127 if exec fails.
inline bool ReexecInPrivateNamespaces(int argc, char** argv, const std::vector<std::string>& unshareOptions) {
    if (InsidePrivateNamespaces(unshareOptions)) return true;
    const bool mappedToRoot =
        std::find(unshareOptions.begin(), unshareOptions.end(), "--map-root-user") != unshareOptions.end();
    if (::geteuid() != 0 && !mappedToRoot) return false;
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    ::setenv(kInsideMarker, MarkerFor(unshareOptions).c_str(), 1);
    std::vector<std::string> words = {"unshare"};
    words.insert(words.end(), unshareOptions.begin(), unshareOptions.end());
    words.insert(words.end(), {"--fork", "--kill-child", "--"});
    words.emplace_back(self, static_cast<size_t>(length));
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    std::vector<char*> args;
    for (auto& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    std::fflush(stdout);
    ::execvp("unshare", args.data());
    std::perror("exec unshare");
    std::_Exit(127);
}

}  // namespace norvi_test
