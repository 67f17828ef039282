#pragma once

#include <QString>
#include <optional>

// Reads a secret (a password, an import string that holds one) from standard input, so it
// never appears in the process list. On a terminal it prompts on standard error and turns
// echo off while the line is typed. Returns nothing when standard input is closed at once.
class SecretInput {
public:
    static std::optional<QString> readLine(const QString& prompt);
};
