// A small owner of a memory block that is a heap array, a VirtualAlloc block or a named file mapping,
// and the open security attributes of the product's shared blocks.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qvn/win/unique_handle.h"

namespace qvn {

// The security attributes under which the product creates its named shared objects: a null DACL (every
// process of the product may open them, whatever its user) and, when Windows reports major version 6, the
// low-integrity label, so that low-integrity processes of the product may write them too.
class SharedSecurityAttributes {
  public:
    SharedSecurityAttributes() noexcept = default;
    SharedSecurityAttributes(const SharedSecurityAttributes&) = delete;
    SharedSecurityAttributes& operator=(const SharedSecurityAttributes&) = delete;

    // Fills the object's attributes and returns their address, or null when Windows is not of the NT
    // platform or a step fails (the caller then uses the default security).
    [[nodiscard]] SECURITY_ATTRIBUTES* Make() noexcept;

  private:
    SECURITY_ATTRIBUTES attributes_{};
    SECURITY_DESCRIPTOR descriptor_{};
};

// Seam for tests: stands in for GetVersionExW (null puts it back). Call only while no thread makes
// attributes.
using SharedSecurityVersionQuery = BOOL(WINAPI*)(LPOSVERSIONINFOW info);
void SetSharedSecurityVersionQueryForTesting(SharedSecurityVersionQuery query) noexcept;

class MemoryBufferExW {
  public:
    enum Kind : std::uint32_t { kHeapArray = 1, kVirtualBlock = 2, kSharedMapping = 3 };

    MemoryBufferExW() noexcept = default;
    virtual ~MemoryBufferExW();
    MemoryBufferExW(const MemoryBufferExW&) = delete;
    MemoryBufferExW& operator=(const MemoryBufferExW&) = delete;

    // A heap array or a VirtualAlloc block of the size, after releasing what the buffer holds. Size 0
    // fails. True when the block exists afterwards.
    bool CreateArray(std::uint32_t size, bool zeroFill) noexcept;
    bool CreateVirtual(std::uint32_t size, bool zeroFill) noexcept;

    // A view of the whole named mapping: opened when it exists, otherwise created page-file backed under
    // the shared security attributes. A view of the same size that the buffer already holds is kept; a
    // view of another size is released first, so that the size always describes the view. Size 0 fails.
    // True when a view exists afterwards.
    bool CreateShared(std::uint32_t size, bool zeroFill, const wchar_t* name) noexcept;

    // Frees by kind and leaves an empty heap-array buffer.
    void Release() noexcept;

    [[nodiscard]] void* Data() const noexcept { return data_; }
    [[nodiscard]] std::uint32_t Size() const noexcept { return size_; }
    [[nodiscard]] std::uint32_t GetKind() const noexcept { return kind_; }

    // The attributes for a named mapping this buffer creates.
    [[nodiscard]] SECURITY_ATTRIBUTES* MakeSharedSecurityAttributes() noexcept { return security_.Make(); }

  private:
    UniqueHandle mapping_;
    // The heap array, the VirtualAlloc block or the mapped view, freed by kind in Release.
    void* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t kind_ = kHeapArray;
    SharedSecurityAttributes security_;
};

}  // namespace qvn
