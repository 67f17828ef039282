#pragma once

#include <QString>
#include <exception>

// The text form of a failure as the user is shown it: "Exception: " + message for the
// application's own failures, the library's own text for any other.
class ErrorText {
public:
    static QString of(const std::exception& error);
};
