/*
 * Builds the security attributes for named shared objects and owns one memory block whose kind
 * decides how Release frees it. Each Create call first releases what the buffer holds, except that
 * CreateShared keeps a view of the same size. CreateShared opens the named mapping when it exists,
 * otherwise creates it under SharedSecurityAttributes::Make, and then maps the requested size. The
 * version query behind Make goes through a global test seam.
 */
#include "qvn/win/memory_buffer.h"

#include <sddl.h>

#include <cstring>
#include <new>

namespace qvn {
namespace {

// Process-wide; null means the real GetVersionExW.
SharedSecurityVersionQuery g_versionQuery = nullptr;

BOOL QueryVersion(LPOSVERSIONINFOW info) noexcept {
    if (g_versionQuery != nullptr) return g_versionQuery(info);
    return GetVersionExW(info);
}

}  // namespace

void SetSharedSecurityVersionQueryForTesting(SharedSecurityVersionQuery query) noexcept {
    g_versionQuery = query;
}

SECURITY_ATTRIBUTES* SharedSecurityAttributes::Make() noexcept {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // When the version cannot be read, null makes the caller fall back to default security.
    if (!QueryVersion(&version)) return nullptr;
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) return nullptr;
    attributes_.nLength = sizeof attributes_;
    attributes_.bInheritHandle = FALSE;
    // The attributes point at the member descriptor, so the returned address is valid only while
    // this object lives and has not been made again.
    attributes_.lpSecurityDescriptor = &descriptor_;
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return nullptr;
    // A present DACL pointer of null is the null DACL, which grants every access.
    if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, nullptr, FALSE)) return nullptr;
    if (version.dwMajorVersion == 6) {
        // The converted descriptor is kept for the life of the process: the object's descriptor points
        // into its system access list.
        PSECURITY_DESCRIPTOR label = nullptr;
        // The converted descriptor is never freed, because the system access list set below stays
        // inside its memory.
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"S:(ML;;NW;;;LW)", SDDL_REVISION_1, &label,
                                                                  nullptr)) {
            return nullptr;
        }
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL sacl = nullptr;
        if (!GetSecurityDescriptorSacl(label, &present, &sacl, &defaulted)) return nullptr;
        if (!SetSecurityDescriptorSacl(&descriptor_, TRUE, sacl, FALSE)) return nullptr;
    }
    return &attributes_;
}

MemoryBufferExW::~MemoryBufferExW() { Release(); }

// The view is unmapped before the mapping handle is closed; an empty buffer is left with the
// heap-array kind, where delete[] of null does nothing.
void MemoryBufferExW::Release() noexcept {
    switch (kind_) {
        case kHeapArray:
            delete[] static_cast<unsigned char*>(data_);
            break;
        case kVirtualBlock:
            if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
            break;
        case kSharedMapping:
            if (data_ != nullptr) UnmapViewOfFile(data_);
            break;
        default:
            break;
    }
    mapping_.Reset();
    data_ = nullptr;
    size_ = 0;
    kind_ = kHeapArray;
}

bool MemoryBufferExW::CreateArray(std::uint32_t size, bool zeroFill) noexcept {
    Release();
    if (size == 0) return false;
    // The nothrow form keeps the function noexcept and reports allocation failure as false.
    data_ = new (std::nothrow) unsigned char[size];
    if (data_ == nullptr) return false;
    size_ = size;
    if (zeroFill) std::memset(data_, 0, size);
    return true;
}

bool MemoryBufferExW::CreateVirtual(std::uint32_t size, bool zeroFill) noexcept {
    Release();
    if (size == 0) return false;
    data_ = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (data_ == nullptr) return false;
    kind_ = kVirtualBlock;
    size_ = size;
    if (zeroFill) std::memset(data_, 0, size);
    return true;
}

bool MemoryBufferExW::CreateShared(std::uint32_t size, bool zeroFill, const wchar_t* name) noexcept {
    // A buffer of another kind, or a view of a different size, is released; a view of the same
    // size is kept and only refilled.
    if (kind_ != kSharedMapping || (data_ != nullptr && size_ != size)) Release();
    if (size == 0 || name == nullptr) return false;
    // The kind is set before anything can fail, so a failed attempt leaves a shared-kind buffer
    // with no view, which Release handles through its null checks.
    kind_ = kSharedMapping;
    if (data_ == nullptr) {
        // Opening comes first, so an existing mapping keeps the security it was created with;
        // creation runs only when opening fails.
        if (!mapping_) mapping_.Reset(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name));
        if (!mapping_) {
            mapping_.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, MakeSharedSecurityAttributes(),
                                              PAGE_READWRITE, 0, size, name));
        }
        if (!mapping_) return false;
        // An existing mapping smaller than the size makes this fail, so a view never promises more bytes
        // than it has.
        data_ = MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, size);
        if (data_ == nullptr) {
            mapping_.Reset();
            return false;
        }
        size_ = size;
    }
    // Filling with zeros also clears a kept view, which every other process mapping the same name
    // sees at once.
    if (zeroFill) std::memset(data_, 0, size_);
    return true;
}

}  // namespace qvn
