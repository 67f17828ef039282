#pragma once

#include <QString>
#include <exception>

// Text form of a caught error for log lines and user messages: "Exception: " + message for an
// AppException, the error's what() otherwise.
QString errorText(const std::exception& error);
