/*
 * Converts text between UTF-8 and UTF-16 with two system calls each way, one to measure and one to
 * fill. Lengths are passed explicitly, so the results count no terminator.
 */
#pragma once

#include <string>
#include <string_view>
#include <windows.h>

namespace norvi::platform {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
inline std::wstring Utf8ToWide(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A failed measurement gives size 0 and thus an empty string, which callers cannot tell from
    // empty input.
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
inline std::string WideToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    // The size is in bytes, not characters: one unit holding the euro sign needs three.
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                              nullptr, nullptr);
    return out;
}

}  // namespace norvi::platform
