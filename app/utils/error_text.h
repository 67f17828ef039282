#pragma once

#include <QString>
#include <exception>

// Text forms of a caught error for log lines and user messages: the error's own text
// ("Exception: " + message for an AppException, what() otherwise) and its type's name.
QString errorText(const std::exception& error);
QString errorTypeName(const std::exception& error);
