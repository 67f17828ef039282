#pragma once

// Re-runs the test program inside namespaces of its own (through unshare(1)), so that a sweep
// of sing-box processes by name only sees this test's processes, and TUN routes only touch a
// network the test made. The program is PID 1 there: when it ends, everything it left ends too.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace norvi_test {

inline constexpr const char* kInsideMarker = "NORVI_TEST_PRIVATE_NAMESPACES";

inline bool InsidePrivateNamespaces() { return std::getenv(kInsideMarker) != nullptr; }

// Returns true inside the namespaces and false when they cannot be made (not root); otherwise
// it does not return: the program runs again inside them, or exits with 127 if exec fails.
inline bool ReexecInPrivateNamespaces(int argc, char** argv, const std::vector<std::string>& unshareOptions) {
    if (InsidePrivateNamespaces()) return true;
    if (::geteuid() != 0) return false;
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    ::setenv(kInsideMarker, "1", 1);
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
