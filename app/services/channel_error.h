#pragma once

#include <QString>
#include <stdexcept>
#include <string>

// A failed call on a named channel: the host's error reply (code and message), no handler for
// the method, or a success reply whose value has the wrong type for the caller.
class ChannelError : public std::runtime_error {
public:
    enum class Kind { ErrorReply, NotImplemented, UnexpectedReply };

    ChannelError(Kind kind, std::string code, std::string message)
        : std::runtime_error(describe(kind, code, message)),
          kind_(kind),
          code_(std::move(code)),
          message_(std::move(message)) {}

    Kind kind() const noexcept { return kind_; }
    const std::string& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

private:
    // The text form, for log lines, carries the host's code first; callers match code(), never
    // this text.
    static std::string describe(Kind kind, const std::string& code, const std::string& message) {
        switch (kind) {
            case Kind::ErrorReply: return "ChannelError(" + code + ", " + message + ")";
            case Kind::NotImplemented: return "ChannelError(NOT_IMPLEMENTED, " + message + ")";
            case Kind::UnexpectedReply: return "ChannelError(UNEXPECTED_REPLY, " + message + ")";
        }
        return message;
    }

    Kind kind_;
    std::string code_;
    std::string message_;
};
