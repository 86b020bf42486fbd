// Owners for COM: an interface reference, a system string and the thread's apartment.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include "qvn/win/unique_handle.h"

namespace qvn {

template <typename T>
struct ComTraits {
    using Type = T*;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static void Close(Type object) noexcept { object->Release(); }
};

// A move-only owner of one interface reference: released when the owner is reset or goes. Adopting a
// pointer (the constructor, Reset, Put) takes over a reference that the caller holds; nothing is AddRef'd.
template <typename T>
class ComPtr : public UniqueResource<ComTraits<T>> {
  public:
    using UniqueResource<ComTraits<T>>::UniqueResource;

    T* operator->() const noexcept { return this->get(); }

    // For functions that hand out an interface through a void** out parameter; releases the current one
    // first.
    [[nodiscard]] void** PutVoid() noexcept { return reinterpret_cast<void**>(this->Put()); }

    // Asks the object for another of its interfaces; out holds the new reference, or nothing on failure.
    // E_POINTER when this owner is empty.
    template <typename U>
    HRESULT QueryInterface(REFIID interfaceId, ComPtr<U>& out) const noexcept {
        void** slot = out.PutVoid();
        if (!*this) return E_POINTER;
        return this->get()->QueryInterface(interfaceId, slot);
    }
};

struct BstrTraits {
    using Type = BSTR;
    static constexpr Type Invalid() noexcept { return nullptr; }
    static void Close(Type text) noexcept { SysFreeString(text); }
};
// A system string (SysAllocString and the BSTR out parameters of COM methods).
using UniqueBstr = UniqueResource<BstrTraits>;

// The thread's COM apartment for a scope: entered on request, and left when the scope ends only if this
// scope entered it. Entering counts even when the thread already was in an apartment of the same kind
// (S_FALSE), since the system counts that entry too; a refusal (RPC_E_CHANGED_MODE: the thread is in an
// apartment of the other kind) enters nothing and leaves nothing. A scope enters at most once.
class ComApartment {
  public:
    ComApartment() noexcept = default;
    ~ComApartment() { Leave(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // CoInitialize(nullptr): a single-threaded apartment. Its result; S_FALSE without a call once entered.
    HRESULT EnterSingleThreaded() noexcept { return entered_ ? S_FALSE : Enter(CoInitialize(nullptr)); }
    // CoInitializeEx(nullptr, COINIT_MULTITHREADED): the multi-threaded apartment.
    HRESULT EnterMultithreaded() noexcept {
        return entered_ ? S_FALSE : Enter(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }

    [[nodiscard]] bool Entered() const noexcept { return entered_; }

    // Leaves the apartment now when this scope entered it; otherwise nothing.
    void Leave() noexcept {
        if (!std::exchange(entered_, false)) return;
        CoUninitialize();
    }

  private:
    HRESULT Enter(HRESULT result) noexcept {
        if (SUCCEEDED(result)) entered_ = true;
        return result;
    }

    bool entered_ = false;
};

}  // namespace qvn
