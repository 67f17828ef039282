#include <time.h>
#include <windows.h>

#include "host/log_writer/log_file.h"

namespace norvi::logfile {

namespace {

std::error_code LastError() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

bool FileIdentity(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(file, &info) != FALSE;
}

}  // namespace

AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept = default;

bool AppendFile::IsOpen() const {
    return file_.valid();
}

bool AppendFile::Open(const std::filesystem::path& path, std::error_code& ec) {
    Close();
    // Append-only access makes every write land at the end of the file, whoever else wrote
    // meanwhile. Full sharing lets the other writer append and either writer rotate (rename)
    // the file while this handle is open. Not inheritable: started children must not keep it.
    file_.reset(::CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_.valid()) {
        ec = LastError();
        return false;
    }
    ec.clear();
    return true;
}

bool AppendFile::Write(std::string_view bytes, std::error_code& ec) {
    if (!IsOpen()) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr)) {
            ec = LastError();
            return false;
        }
        bytes.remove_prefix(written);
    }
    ec.clear();
    return true;
}

bool AppendFile::RefersTo(const std::filesystem::path& path) const {
    if (!IsOpen()) return false;
    BY_HANDLE_FILE_INFORMATION open_info{};
    if (!FileIdentity(file_.get(), open_info)) return false;
    const norvi::platform::ScopedHandle other(::CreateFileW(
        path.wstring().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!other.valid()) return false;
    BY_HANDLE_FILE_INFORMATION path_info{};
    if (!FileIdentity(other.get(), path_info) || open_info.nFileIndexHigh != path_info.nFileIndexHigh ||
        open_info.nFileIndexLow != path_info.nFileIndexLow)
        return false;
    // Wine reports volume serial 0 for a handle whose file was renamed; compare known serials only.
    return open_info.dwVolumeSerialNumber == 0 || path_info.dwVolumeSerialNumber == 0 ||
           open_info.dwVolumeSerialNumber == path_info.dwVolumeSerialNumber;
}

void AppendFile::Close() {
    file_.reset();
}

std::string_view NativeLineBreak() {
    return "\r\n";
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& ec) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
    if (::MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), 0)) {
        ec.clear();
        return true;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        ec = std::make_error_code(std::errc::file_exists);
    else
        ec = {static_cast<int>(error), std::system_category()};
    return false;
}

std::tm LocalTime(std::time_t t) {
    std::tm result{};
    ::localtime_s(&result, &t);
    return result;
}

}  // namespace norvi::logfile
