#pragma once

#include <utility>
#include <windows.h>

namespace norvi::platform {

// Move-only owner of one Win32 object; Traits says which values are empty and how to close.
template <typename Traits>
class ScopedWinObject {
public:
    using Value = typename Traits::Value;

    ScopedWinObject() = default;
    explicit ScopedWinObject(Value value) : value_(value) {}
    ~ScopedWinObject() { reset(); }

    ScopedWinObject(const ScopedWinObject&) = delete;
    ScopedWinObject& operator=(const ScopedWinObject&) = delete;
    ScopedWinObject(ScopedWinObject&& other) noexcept : value_(other.take()) {}
    ScopedWinObject& operator=(ScopedWinObject&& other) noexcept {
        if (this != &other) reset(other.take());
        return *this;
    }

    Value get() const { return value_; }
    bool valid() const { return Traits::IsValid(value_); }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    Value take() { return std::exchange(value_, Traits::Empty()); }

    // Closes the current object (if any) and owns `value` instead.
    void reset(Value value = Traits::Empty()) {
        Value old = std::exchange(value_, value);
        if (Traits::IsValid(old)) Traits::Close(old);
    }

    // For out-parameters of Win32 calls: closes the current object first.
    Value* receive() {
        reset();
        return &value_;
    }

private:
    Value value_ = Traits::Empty();
};

struct HandleTraits {
    using Value = HANDLE;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value v) { return v != nullptr && v != INVALID_HANDLE_VALUE; }
    static void Close(Value v) { ::CloseHandle(v); }
};

struct RegKeyTraits {
    using Value = HKEY;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value v) { return v != nullptr; }
    static void Close(Value v) { ::RegCloseKey(v); }
};

struct ModuleTraits {
    using Value = HMODULE;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value v) { return v != nullptr; }
    static void Close(Value v) { ::FreeLibrary(v); }
};

// Memory the system allocated for a caller with LocalAlloc (DPAPI's output, FormatMessage's
// text). Such memory may hold a secret, so callers wipe it before it is freed.
struct LocalMemoryTraits {
    using Value = HLOCAL;
    static Value Empty() { return nullptr; }
    static bool IsValid(Value v) { return v != nullptr; }
    static void Close(Value v) { ::LocalFree(v); }
};

using ScopedHandle = ScopedWinObject<HandleTraits>;  // kernel handles, snapshots included
using ScopedRegKey = ScopedWinObject<RegKeyTraits>;
using ScopedModule = ScopedWinObject<ModuleTraits>;
using ScopedLocalMemory = ScopedWinObject<LocalMemoryTraits>;

// A process-information record whose two handles are owned.
struct ScopedProcessInfo {
    ScopedHandle process;
    ScopedHandle thread;
    DWORD process_id = 0;
    DWORD thread_id = 0;

    void Adopt(const PROCESS_INFORMATION& info) {
        process.reset(info.hProcess);
        thread.reset(info.hThread);
        process_id = info.dwProcessId;
        thread_id = info.dwThreadId;
    }
    void Reset() {
        process.reset();
        thread.reset();
        process_id = 0;
        thread_id = 0;
    }
};

}  // namespace norvi::platform
