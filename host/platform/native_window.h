#pragma once

#include <cstdint>

namespace norvi::platform {

// Small operations on a top-level window given its native handle (an HWND on Windows, as Qt's
// QWidget::winId() returns it). Where the platform has no such operation they do nothing and
// answer false; toolkits then use their own means.

// Sets the title bar's dark look (the desktop window manager's immersive dark mode). True when
// the system took the setting.
bool SetDarkTitleBar(std::uintptr_t window, bool dark);

// Makes the window the foreground window, restores it when minimised and flashes its caption
// once. A hidden window is left hidden. False when the handle is not a window.
bool BringWindowForward(std::uintptr_t window);

// Lets another process (the running instance) take the foreground from this one, which the
// system otherwise refuses to a background process.
void AllowOtherProcessForeground();

// True for a native message (a Windows MSG*) saying that the user's app colour theme changed.
bool IsSystemThemeChangeMessage(const void* message);

}  // namespace norvi::platform
