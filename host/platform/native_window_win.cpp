#include "host/platform/native_window.h"

// clang-format off
#include <windows.h>
#include <dwmapi.h>  // needs windows.h first
// clang-format on

#include <cwchar>

namespace norvi::platform {

namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kImmersiveDarkMode = 20;

HWND AsWindow(std::uintptr_t window) {
    return reinterpret_cast<HWND>(window);
}
}  // namespace

bool SetDarkTitleBar(std::uintptr_t window, bool dark) {
    if (!::IsWindow(AsWindow(window))) return false;
    const BOOL value = dark ? TRUE : FALSE;
    return SUCCEEDED(::DwmSetWindowAttribute(AsWindow(window), kImmersiveDarkMode, &value, sizeof(value)));
}

bool BringWindowForward(std::uintptr_t window) {
    const HWND hwnd = AsWindow(window);
    if (!::IsWindow(hwnd)) return false;
    // A window closed to the tray is hidden on purpose; restoring it would show it again.
    if (!::IsWindowVisible(hwnd)) return true;
    ::SetForegroundWindow(hwnd);
    if (::IsIconic(hwnd)) ::ShowWindow(hwnd, SW_RESTORE);
    ::FlashWindow(hwnd, TRUE);
    return true;
}

void AllowOtherProcessForeground() {
    ::AllowSetForegroundWindow(ASFW_ANY);
}

bool IsSystemThemeChangeMessage(const void* message) {
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg == nullptr) return false;
    if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED) return true;
    // Switching between light and dark apps announces the "ImmersiveColorSet" setting.
    if (msg->message == WM_SETTINGCHANGE && msg->lParam != 0) {
        return std::wcscmp(reinterpret_cast<const wchar_t*>(msg->lParam), L"ImmersiveColorSet") == 0;
    }
    return false;
}

}  // namespace norvi::platform
