// Owners for Win32 handles: one owner per handle, closed on every path by construction.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <utility>

namespace qvn {

// A move-only owner of a handle-like value. Traits give the invalid value and how to close it.
template <typename Traits>
class UniqueResource {
  public:
    using Type = typename Traits::Type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Type value) noexcept : value_(value) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.Take()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) Reset(other.Take());
        return *this;
    }
    ~UniqueResource() { Reset(); }

    [[nodiscard]] Type get() const noexcept { return value_; }
    [[nodiscard]] bool IsValid() const noexcept { return value_ != Traits::Invalid(); }
    explicit operator bool() const noexcept { return IsValid(); }

    // Closes the current value (keeping the thread's last error) and takes the new one.
    void Reset(Type value = Traits::Invalid()) noexcept {
        if (value_ != Traits::Invalid()) {
            const DWORD lastError = GetLastError();
            Traits::Close(value_);
            SetLastError(lastError);
        }
        value_ = value;
    }

    // Gives up ownership without closing.
    [[nodiscard]] Type Take() noexcept { return std::exchange(value_, Traits::Invalid()); }

    // For functions that return a handle through an out parameter; closes the current value first.
    [[nodiscard]] Type* Put() noexcept {
        Reset();
        return &value_;
    }

  private:
    Type value_ = Traits::Invalid();
};

// The traits whose invalid value is null say so in a constant expression, so that an owner kept for the
// whole process can be constant-initialised: made before any code runs, never reset by a late initialiser.
struct HandleTraits {
    using Type = HANDLE;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { CloseHandle(h); }
};
struct FileHandleTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) noexcept { CloseHandle(h); }
};
struct FindHandleTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) noexcept { FindClose(h); }
};
struct HKeyTraits {
    using Type = HKEY;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { RegCloseKey(h); }
};
struct LibraryTraits {
    using Type = HMODULE;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { FreeLibrary(h); }
};
struct LocalMemoryTraits {
    using Type = HLOCAL;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { LocalFree(h); }
};
struct ScHandleTraits {
    using Type = SC_HANDLE;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static void Close(Type h) noexcept { CloseServiceHandle(h); }
};
struct MappedViewTraits {
    using Type = void*;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static void Close(Type view) noexcept { UnmapViewOfFile(view); }
};

using UniqueHandle = UniqueResource<HandleTraits>;          // processes, threads, events, mutexes, mappings
using UniqueFile = UniqueResource<FileHandleTraits>;        // CreateFileW results
using UniqueFindHandle = UniqueResource<FindHandleTraits>;  // FindFirstFileW results
using UniqueHKey = UniqueResource<HKeyTraits>;
using UniqueLibrary = UniqueResource<LibraryTraits>;
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;  // LocalAlloc and the security APIs' buffers
using UniqueScHandle = UniqueResource<ScHandleTraits>;        // the service manager and its services
using MappedView = UniqueResource<MappedViewTraits>;          // MapViewOfFile(Ex) results

// Runs a callable when the scope ends, unless dismissed.
template <typename F>
class ScopeExit {
  public:
    explicit ScopeExit(F action) noexcept : action_(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (active_) action_();
    }
    void Dismiss() noexcept { active_ = false; }

  private:
    F action_;
    bool active_ = true;
};

}  // namespace qvn
