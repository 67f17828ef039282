/*
 * Reads one line from a console or from redirected input. GetConsoleMode succeeds only for a
 * console, which picks the path: hidden UTF-16 input there, otherwise bytes up to the newline,
 * decoded as UTF-8 at the end.
 */
#include <QByteArray>
#include <windows.h>

#include "cli/cli_output.h"
#include "cli/secret_input.h"

std::optional<QString> SecretInput::readLine(const QString& prompt) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD savedMode = 0;
    if (input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &savedMode)) {
        // A console: echo off before the prompt shows, the line read as UTF-16.
        ::SetConsoleMode(input, (savedMode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
        CliOutput::err(prompt);
        QString line;
        bool any = false;
        wchar_t c = 0;
        DWORD n = 0;
        while (::ReadConsoleW(input, &c, 1, &n, nullptr) && n == 1) {
            any = true;
            if (c == L'\n') break;
            // Enter arrives as "\r\n", so the carriage return is dropped here.
            if (c != L'\r') line.append(QChar(c));
        }
        ::SetConsoleMode(input, savedMode);
        // With echo off, Enter does not move the cursor, so the newline is written by hand.
        CliOutput::err(QStringLiteral("\n"));
        if (!any) return std::nullopt;
        return line;
    }
    QByteArray line;
    bool any = false;
    char c = 0;
    DWORD n = 0;
    while (::ReadFile(input, &c, 1, &n, nullptr) && n == 1) {
        any = true;
        if (c == '\n') break;
        line.append(c);
    }
    if (!any) return std::nullopt;
    if (line.endsWith('\r')) line.chop(1);
    return QString::fromUtf8(line);
}
