/*
 * Points the standard output descriptor at a temporary file named after the process id, and puts
 * the old one back on the first text() or in the destructor.
 */
#pragma once

// Captures what the process writes to standard output (the log service's console copy)
// between construction and text().
#include <QDir>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

class StdoutCapture {
public:
    StdoutCapture()
        : path_(QDir::tempPath().toStdString() + "/norvi_stdout_" + std::to_string(::getpid()) + ".txt") {
        // Text still buffered belongs to the real output, so it has to leave before the descriptor
        // changes.
        std::fflush(stdout);
        std::cout.flush();
        saved_ = ::dup(STDOUT_FILENO);
        FILE* file = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(file), STDOUT_FILENO);
        std::fclose(file);
    }
    ~StdoutCapture() {
        restore();
        std::remove(path_.c_str());
    }

    std::string text() {
        restore();
        std::ifstream in(path_);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        std::cout.flush();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        // Marks the descriptor as given back, so a later restore() returns early.
        saved_ = -1;
    }

    std::string path_;
    int saved_ = -1;
};
