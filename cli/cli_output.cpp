/*
 * Encodes text as UTF-8 for the descriptors that init selected.
 */
#include "cli/cli_output.h"

void CliOutput::out(const QString& text) {
    writeAll(outFd_, text.toUtf8());
}

void CliOutput::err(const QString& text) {
    writeAll(errFd_, text.toUtf8());
}
