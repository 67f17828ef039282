/*
 * Compares ReadAppsUseLightTheme, the raw value, and QuerySystemTheme, the resulting theme, with a
 * table of registry states. On Windows each case changes the current user's real setting, which
 * the fixture reads beforehand and puts back afterwards, even when an assertion fails. On other
 * platforms both functions have to report that nothing is known.
 */
#include "host/platform/system_theme.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <optional>
#include <string>
#include <windows.h>

namespace {

constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kValue[] = L"AppsUseLightTheme";

using norvi::platform::SystemTheme;

struct ThemeCase {
    const char* name;
    DWORD type;         // REG_NONE: value absent
    std::wstring data;  // for REG_SZ
    DWORD number;       // for REG_DWORD
    std::optional<std::uint32_t> read;
    SystemTheme theme;
};

class SystemThemeRegistryTest : public ::testing::TestWithParam<ThemeCase> {
protected:
    void SetUp() override {
        DWORD size = sizeof(saved_);
        // A missing value leaves had_value_ false, and TearDown then deletes what the case wrote
        // instead of restoring saved_.
        had_value_ = ::RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_DWORD, nullptr, &saved_,
                                    &size) == ERROR_SUCCESS;
    }
    void TearDown() override {
        if (had_value_)
            ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_DWORD, &saved_, sizeof(saved_));
        else
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue);
    }
    DWORD saved_ = 0;
    bool had_value_ = false;
};

TEST_P(SystemThemeRegistryTest, ReadsTheUserSetting) {
    const ThemeCase& c = GetParam();
    LSTATUS status = ERROR_SUCCESS;
    if (c.type == REG_DWORD) {
        status = ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_DWORD, &c.number, sizeof(c.number));
    } else if (c.type == REG_SZ) {
        // The size is in bytes and counts the terminator: L"0" gives (1 + 1) * 2 = 4.
        status = ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_SZ, c.data.c_str(),
                                   static_cast<DWORD>((c.data.size() + 1) * sizeof(wchar_t)));
    } else {
        // A value that is already absent is as good as a deleted one. status keeps ERROR_SUCCESS,
        // so the assertion after the branches passes.
        const LSTATUS deleted = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue);
        ASSERT_TRUE(deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND) << deleted;
    }
    ASSERT_EQ(status, ERROR_SUCCESS);

    EXPECT_EQ(norvi::platform::ReadAppsUseLightTheme(), c.read);
    EXPECT_EQ(norvi::platform::QuerySystemTheme(), c.theme);
}

// 0 is dark, while 1 and 7 both read as light. The text "0" is not converted to a number: it gives
// no value, just as an absent setting does.
INSTANTIATE_TEST_SUITE_P(
    Values, SystemThemeRegistryTest,
    ::testing::Values(ThemeCase{"Zero", REG_DWORD, L"", 0, 0u, SystemTheme::kDark},
                      ThemeCase{"One", REG_DWORD, L"", 1, 1u, SystemTheme::kLight},
                      ThemeCase{"OtherNumber", REG_DWORD, L"", 7, 7u, SystemTheme::kLight},
                      ThemeCase{"Text", REG_SZ, L"0", 0, std::nullopt, SystemTheme::kUnknown},
                      ThemeCase{"Absent", REG_NONE, L"", 0, std::nullopt, SystemTheme::kUnknown}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#else

TEST(SystemTheme, UnknownOutsideWindows) {
    EXPECT_EQ(norvi::platform::ReadAppsUseLightTheme(), std::nullopt);
    EXPECT_EQ(norvi::platform::QuerySystemTheme(), norvi::platform::SystemTheme::kUnknown);
}

#endif
