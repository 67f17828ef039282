#include "host/log_writer/log_file.h"

// Ownership of the handle is the same on every OS; opening, writing and closing are per OS.
namespace norvi::logfile {

AppendFile::~AppendFile() { Close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

}  // namespace norvi::logfile
