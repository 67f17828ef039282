// The resources norvi_assistant.exe is built with, linked into this test program: the product
// version from the build setting, and a manifest that asks for elevation.
#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>

#include <gtest/gtest.h>

#include "host/platform/executable_path.h"
#include "host/platform/wide_text_win.h"
#include "norvi_settings.h"

namespace {

// Returns an empty string when the entry is missing, so the caller's comparison fails instead of
// reading a null pointer.
std::wstring VersionString(const std::vector<char>& info, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0)
        return {};
    // The length counts the terminating null, which is dropped here: "1.2.3+4" is reported as 8
    // and 7 characters are kept.
    return std::wstring(value, length - 1);
}

TEST(VersionResourceWin, CarriesTheProductVersion) {
    const std::wstring self = norvi::platform::ExecutablePath().wstring();
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(self.c_str(), &handle);
    ASSERT_GT(size, 0u) << "no version resource, error " << ::GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(self.c_str(), 0, size, info.data()));

    EXPECT_EQ(norvi::platform::WideToUtf8(VersionString(info, L"ProductVersion")),
              norvi::settings::kProductVersion);
    EXPECT_EQ(norvi::platform::WideToUtf8(VersionString(info, L"FileVersion")),
              norvi::settings::kProductVersion);

    // Points into info rather than to a copy, so info has to outlive it.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    unsigned major = 0, minor = 0, patch = 0, build = 0;
    // All four numbers are needed below; a version without the "+build" part converts only 3 and
    // stops the test.
    ASSERT_EQ(std::sscanf(norvi::settings::kProductVersion, "%u.%u.%u+%u", &major, &minor, &patch, &build),
              4);
    // Each half packs two 16-bit numbers. For 1.2.3+4 the first is (1 << 16) | 2 = 65538 and the
    // second (3 << 16) | 4 = 196612.
    EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>((major << 16) | minor));
    EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>((patch << 16) | build));
}

TEST(VersionResourceWin, ManifestRequestsElevationAndPerMonitorDpi) {
    HRSRC resource = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(resource, nullptr);
    HGLOBAL loaded = ::LoadResource(nullptr, resource);
    ASSERT_NE(loaded, nullptr);
    // The size is passed because resource data need not end in a null. The searches below match
    // exact text, so different quoting or spacing in the manifest would fail them.
    const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                               ::SizeofResource(nullptr, resource));
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
}

}  // namespace

namespace {

TEST(VersionResourceWin, CarriesTheApplicationIconAs101) {
    const HMODULE self = ::GetModuleHandleW(nullptr);
    // Looking the group up first tells a missing icon apart from an image that fails to load.
    ASSERT_NE(::FindResourceW(self, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */),
              nullptr);
    const HICON icon = static_cast<HICON>(::LoadImageW(self, MAKEINTRESOURCEW(101), IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(icon, nullptr) << "error " << ::GetLastError();
    ::DestroyIcon(icon);
}

}  // namespace
