/*
 * Cuts a byte stream into lines and keeps the newest; a line may arrive over several Append calls.
 * The public methods take the mutex, while PushLine relies on its caller holding it.
 */
#include "host/vpn_manager/output_tail.h"

namespace norvi::vpn {

void OutputTail::Append(const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            PushLine(std::move(partial_));
            partial_.clear();
        } else if (partial_.size() < kMaxLineBytes) {
            // Bytes beyond the limit are dropped until the next newline.
            partial_.push_back(c);
        }
    }
}

std::vector<std::string> OutputTail::Lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines(lines_.begin(), lines_.end());
    if (!partial_.empty()) lines.push_back(partial_);
    // The unfinished line adds at most one entry, so removing one is enough.
    if (lines.size() > max_lines_) lines.erase(lines.begin());
    return lines;
}

void OutputTail::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    partial_.clear();
}

void OutputTail::PushLine(std::string line) {
    lines_.push_back(std::move(line));
    while (lines_.size() > max_lines_) lines_.pop_front();
}

}  // namespace norvi::vpn
