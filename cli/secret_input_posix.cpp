/*
 * Reads one line from standard input, hiding it when the input is a terminal. The terminal's
 * settings are saved, changed before the prompt, and restored once the read loop ends.
 */
#include <QByteArray>
#include <termios.h>
#include <unistd.h>

#include "cli/cli_output.h"
#include "cli/secret_input.h"

std::optional<QString> SecretInput::readLine(const QString& prompt) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    bool echoOff = false;
    if (terminal) {
        // Echo goes off before the prompt shows: anything typed after the prompt is kept and
        // never echoed.
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // With ECHO off, ECHONL still shows the Enter key's newline, so later output starts on
            // a new line.
            quiet.c_lflag |= ECHONL;
            echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
        CliOutput::err(prompt);
    }
    QByteArray line;
    bool any = false;
    char c = 0;
    for (;;) {
        // Reading single bytes leaves whatever follows the newline unread.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        line.append(c);
    }
    if (echoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // A bare newline gives an empty string, not nothing.
    if (!any) return std::nullopt;
    if (line.endsWith('\r')) line.chop(1);
    return QString::fromUtf8(line);
}
