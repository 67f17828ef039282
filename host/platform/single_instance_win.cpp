#include <windows.h>

#include "host/platform/single_instance.h"
#include "host/platform/wide_text_win.h"

namespace norvi::platform {

namespace {
constexpr wchar_t kMainWindowClass[] = L"ENGINE_RUNNER_WIN32_WINDOW";
constexpr wchar_t kMainWindowTitle[] = L"Norvi\u7535\u5546\u52a9\u624b";
}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    ScopedHandle mutex(::CreateMutexW(nullptr, FALSE, Utf8ToWide(name).c_str()));
    if (mutex && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        first_ = false;  // our handle to the other instance's mutex closes here
        return;
    }
    mutex_ = std::move(mutex);
}

SingleInstanceLock::~SingleInstanceLock() = default;

std::string SingleInstanceEndpoint(const std::string& name) {
    // Pipe names are machine-wide: the user and the session keep each login to its own.
    wchar_t user[256] = {};
    DWORD size = 256;
    if (!::GetUserNameW(user, &size)) return {};
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    std::string endpoint = name + "-" + std::to_string(session) + "-" + WideToUtf8(user);
    for (char& c : endpoint) {
        if (c == '\\' || c == '/') c = '_';
    }
    return endpoint;
}

bool ActivateExistingWindow() {
    HWND window = ::FindWindowW(kMainWindowClass, kMainWindowTitle);
    if (window == nullptr) return false;
    // A window closed to the tray is hidden on purpose; restoring it would show it again.
    if (!::IsWindowVisible(window)) return true;
    ::SetForegroundWindow(window);
    if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
    ::FlashWindow(window, TRUE);
    return true;
}

}  // namespace norvi::platform
