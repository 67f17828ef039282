#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace norvi::vpn {

// The last lines a child wrote, for diagnosing a crash. Bytes arrive in arbitrary chunks;
// lines end at a line feed (a carriage return before it is dropped). Thread-safe.
class OutputTail {
public:
    static constexpr std::size_t kDefaultLines = 200;
    static constexpr std::size_t kMaxLineBytes = 8192;  // longer lines are cut, not buffered

    explicit OutputTail(std::size_t max_lines = kDefaultLines) : max_lines_(max_lines) {}

    void Append(const char* data, std::size_t size);
    // The kept lines, oldest first, with an unfinished last line if there is one.
    std::vector<std::string> Lines() const;
    void Clear();

private:
    void PushLine(std::string line);

    const std::size_t max_lines_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::string partial_;
};

}  // namespace norvi::vpn
