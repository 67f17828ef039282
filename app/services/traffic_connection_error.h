#pragma once

#include <stdexcept>

// The control API's WebSocket could not be opened, timed out, or ended before its first message.
class TrafficConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
