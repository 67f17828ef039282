/*
 * Checks the window helpers: bringing a window forward, switching its title bar to dark, and
 * recognising messages that announce a theme change. On Windows the tests create a real top-level
 * window, call a helper with its handle and ask the system for the resulting state. On other
 * platforms a single test checks that all three helpers decline.
 */
#include "host/platform/native_window.h"

#include <gtest/gtest.h>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <dwmapi.h>  // needs windows.h first
// clang-format on

#include <string>

namespace {

// A top-level window of this test's own.
class TestWindow {
public:
    TestWindow() {
        // Every TestWindow registers the same class. A repeated registration fails, but the class
        // from the first one remains, so the result is ignored and window creation still works.
        WNDCLASSW wc{};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"NorviNativeWindowTest";
        ::RegisterClassW(&wc);
        // The style lacks WS_VISIBLE, so the window starts hidden; LeavesAHiddenWindowHidden
        // relies on that.
        window_ = ::CreateWindowExW(0, wc.lpszClassName, L"test", WS_CAPTION | WS_SYSMENU, 10, 10, 420, 768,
                                    nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~TestWindow() {
        if (window_) ::DestroyWindow(window_);
    }
    std::uintptr_t handle() const { return reinterpret_cast<std::uintptr_t>(window_); }
    HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

// Handles whatever is queued for this thread's windows and returns as soon as the queue is empty,
// where GetMessage would block.
void PumpMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

TEST(BringWindowForward, RestoresAMinimisedWindow) {
    TestWindow window;
    ASSERT_NE(window.get(), nullptr);
    ::ShowWindow(window.get(), SW_SHOWMINIMIZED);
    PumpMessages();
    ASSERT_TRUE(::IsIconic(window.get()));
    EXPECT_TRUE(norvi::platform::BringWindowForward(window.handle()));
    PumpMessages();
    EXPECT_FALSE(::IsIconic(window.get()));
    EXPECT_TRUE(::IsWindowVisible(window.get()));
}

TEST(BringWindowForward, LeavesAHiddenWindowHidden) {
    TestWindow window;
    ASSERT_NE(window.get(), nullptr);
    // A hidden window still counts as success, even though it is not shown.
    EXPECT_TRUE(norvi::platform::BringWindowForward(window.handle()));
    PumpMessages();
    EXPECT_FALSE(::IsWindowVisible(window.get()));
}

TEST(NativeWindow, NoWindowNoAction) {
    EXPECT_FALSE(norvi::platform::BringWindowForward(0));
    EXPECT_FALSE(norvi::platform::SetDarkTitleBar(0, true));
}

TEST(SetDarkTitleBar, ReachesTheWindowManager) {
    TestWindow window;
    ASSERT_NE(window.get(), nullptr);
    // What the window manager answers for the attribute on this system, asked directly.
    BOOL dark = TRUE;
    // Not every Windows release accepts this attribute, so the expected result is taken from the
    // running system instead of being fixed to true.
    const bool accepted = SUCCEEDED(::DwmSetWindowAttribute(window.get(), 20, &dark, sizeof(dark)));
    EXPECT_EQ(norvi::platform::SetDarkTitleBar(window.handle(), true), accepted);
    EXPECT_EQ(norvi::platform::SetDarkTitleBar(window.handle(), false), accepted);
}

struct ThemeMessageCase {
    const char* name;
    UINT message;
    const wchar_t* setting;  // WM_SETTINGCHANGE's lParam
    bool themeChange;
};

class ThemeMessageTest : public ::testing::TestWithParam<ThemeMessageCase> {};

TEST_P(ThemeMessageTest, Classifies) {
    const auto& c = GetParam();
    MSG msg{};
    msg.message = c.message;
    // WM_SETTINGCHANGE passes the name of the changed setting as a string pointer in lParam, and
    // that pointer may be null.
    msg.lParam = reinterpret_cast<LPARAM>(c.setting);
    EXPECT_EQ(norvi::platform::IsSystemThemeChangeMessage(&msg), c.themeChange);
}

// The message number alone does not decide: WM_SETTINGCHANGE is a theme change with
// "ImmersiveColorSet" but not with "intl", and a null name must be handled without reading it.
INSTANTIATE_TEST_SUITE_P(
    Messages, ThemeMessageTest,
    ::testing::Values(ThemeMessageCase{"Colorization", WM_DWMCOLORIZATIONCOLORCHANGED, nullptr, true},
                      ThemeMessageCase{"ImmersiveColorSet", WM_SETTINGCHANGE, L"ImmersiveColorSet", true},
                      ThemeMessageCase{"OtherSetting", WM_SETTINGCHANGE, L"intl", false},
                      ThemeMessageCase{"SettingWithoutName", WM_SETTINGCHANGE, nullptr, false},
                      ThemeMessageCase{"Paint", WM_PAINT, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThemeMessage, NoMessage) {
    EXPECT_FALSE(norvi::platform::IsSystemThemeChangeMessage(nullptr));
}

}  // namespace

#else

TEST(NativeWindow, LeftToTheToolkitOutsideWindows) {
    // The handle 1 and this pointer are deliberately not null, so the false results cannot come
    // from a mere check for a missing window or message.
    int message = 0;
    EXPECT_FALSE(norvi::platform::SetDarkTitleBar(1, true));
    EXPECT_FALSE(norvi::platform::BringWindowForward(1));
    EXPECT_FALSE(norvi::platform::IsSystemThemeChangeMessage(&message));
}

#endif
