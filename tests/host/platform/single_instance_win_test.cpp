/*
 * Runs ActivateExistingWindow against real top-level windows that the test process creates itself.
 * Each test sets up one state (no window, minimised, or minimised and then hidden), makes the call
 * and reads the state back through Win32 queries. Messages are pumped before and after the call
 * where a window exists, since that window belongs to the test's own thread.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "host/platform/single_instance.h"

namespace {

// A stand-in for the first instance's main window, registered under the same class and title.
class MainWindowStandIn {
public:
    MainWindowStandIn() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ENGINE_RUNNER_WIN32_WINDOW";
        ::RegisterClassW(&wc);
        // The class is never unregistered, so in a second test of the same process the
        // registration above fails as a duplicate and this call uses the class that is already
        // there.
        window_ =
            ::CreateWindowExW(0, wc.lpszClassName, L"Norvi\u7535\u5546\u52a9\u624b", WS_OVERLAPPEDWINDOW, 10,
                              10, 420, 768, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~MainWindowStandIn() {
        if (window_) ::DestroyWindow(window_);
    }
    HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

void PumpMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

TEST(ActivateExistingWindow, NoWindowNoActivation) {
    EXPECT_FALSE(norvi::platform::ActivateExistingWindow());
}

TEST(ActivateExistingWindow, MinimisedWindowIsRestored) {
    MainWindowStandIn window;
    ASSERT_NE(window.get(), nullptr) << "CreateWindowExW failed: " << ::GetLastError();
    ::ShowWindow(window.get(), SW_SHOWMINIMIZED);
    PumpMessages();
    ASSERT_TRUE(::IsIconic(window.get()));

    EXPECT_TRUE(norvi::platform::ActivateExistingWindow());
    PumpMessages();
    EXPECT_FALSE(::IsIconic(window.get()));
    EXPECT_TRUE(::IsWindowVisible(window.get()));
}

TEST(ActivateExistingWindow, WindowHiddenInTheTrayStaysHidden) {
    MainWindowStandIn window;
    ASSERT_NE(window.get(), nullptr) << "CreateWindowExW failed: " << ::GetLastError();
    ::ShowWindow(window.get(), SW_MINIMIZE);
    ::ShowWindow(window.get(), SW_HIDE);
    PumpMessages();
    ASSERT_FALSE(::IsWindowVisible(window.get()));

    // True means that a running instance was found, even though its window is left hidden.
    EXPECT_TRUE(norvi::platform::ActivateExistingWindow());
    PumpMessages();
    EXPECT_FALSE(::IsWindowVisible(window.get()));
}

}  // namespace
