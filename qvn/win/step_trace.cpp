#include "qvn/win/step_trace.h"

#include <sddl.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "qvn/win/clock.h"
#include "qvn/win/format_text.h"
#include "qvn/win/guid_text.h"
#include "qvn/win/unique_handle.h"

namespace qvn {
namespace {

// The mask's mapping and view, kept from start-up to exit. Both are constant-initialised: the start-up code
// of another file may open the mask before this file's own start-up code runs, and must not find it reset
// afterwards.
constinit UniqueHandle g_maskMapping;
constinit MappedView g_maskView;

volatile std::uint32_t* g_testMask = nullptr;
std::wstring* g_nameSuffix = nullptr;

std::wstring ViewerName(const wchar_t* name) {
    std::wstring full = name;
    if (g_nameSuffix != nullptr) full += *g_nameSuffix;
    return full;
}

volatile std::uint32_t* MaskView() noexcept { return static_cast<volatile std::uint32_t*>(g_maskView.get()); }

// Maps the mask block and keeps mapping and view for the rest of the process; false (and nothing kept)
// when either fails.
bool KeepMaskView(UniqueHandle mapping) noexcept {
    if (!mapping) return false;
    MappedView view{MapViewOfFileEx(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, kTraceMaskBlockSize, nullptr)};
    if (!view) return false;
    g_maskMapping = std::move(mapping);
    g_maskView = std::move(view);
    return true;
}

// A block made by this process must be writable by every process of the product, whatever its user
// or integrity level: the tool that switches tracing on may run as anyone.
bool CreateMaskBlock() noexcept {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = FALSE;
    SECURITY_DESCRIPTOR descriptor{};
    UniqueLocalMemory labelDescriptor;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE)) {
        if (version.dwMajorVersion == 6) {
            PSECURITY_DESCRIPTOR label = nullptr;
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"S:(ML;;NW;;;LW)", SDDL_REVISION_1,
                                                                     &label, nullptr)) {
                labelDescriptor.Reset(label);
                PACL sacl = nullptr;
                BOOL present = FALSE;
                BOOL defaulted = FALSE;
                if (GetSecurityDescriptorSacl(label, &present, &sacl, &defaulted) && present) {
                    SetSecurityDescriptorSacl(&descriptor, TRUE, sacl, FALSE);
                }
            }
        }
        attributes.lpSecurityDescriptor = &descriptor;
    }
    return KeepMaskView(UniqueHandle{CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                                        kTraceMaskBlockSize, kTraceMaskName)});
}

bool OpenMaskBlock() noexcept {
    return KeepMaskView(UniqueHandle{OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kTraceMaskName)});
}

// Opens the mask before the application object starts and closes it at exit, so that every line of the
// run sees the same block.
struct TraceMaskLifetime {
    TraceMaskLifetime() noexcept { OpenTraceMask(); }
    ~TraceMaskLifetime() { CloseTraceMask(); }
};
const TraceMaskLifetime g_traceMaskLifetime;

std::uint32_t CurrentProcessIdOnce() noexcept {
    static const std::uint32_t processId = GetCurrentProcessId();
    return processId;
}

}  // namespace

void OpenTraceMask() noexcept {
    if (g_maskView) return;
    if (OpenMaskBlock()) return;
    CreateMaskBlock();
}

void CloseTraceMask() noexcept {
    // The view leaves the global before it is unmapped, so that a reader never finds a view that is gone.
    MappedView view{g_maskView.Take()};
    view.Reset();
    g_maskMapping.Reset();
}

bool IsTraceCategoryOn(std::uint32_t category) noexcept {
    volatile std::uint32_t* mask = g_testMask != nullptr ? g_testMask : MaskView();
    if (mask == nullptr || category >= 32) return false;
    return (*mask & (1u << category)) != 0;
}

void TraceStep(std::uint32_t category, const wchar_t* tag, const wchar_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    TraceStepV(category, tag, format, args);
    va_end(args);
}

void TraceStepV(std::uint32_t category, const wchar_t* tag, const wchar_t* format, va_list args) noexcept {
    std::wstring mutexName;
    std::wstring bufferReadyName;
    std::wstring dataReadyName;
    std::wstring bufferName;
    try {
        mutexName = ViewerName(kTraceViewerMutexName);
        bufferReadyName = ViewerName(kTraceViewerBufferReadyName);
        dataReadyName = ViewerName(kTraceViewerDataReadyName);
        bufferName = ViewerName(kTraceViewerBufferName);
    } catch (...) {
        return;
    }

    // Without the viewer's mutex no viewer runs, and the line has nowhere to go.
    UniqueHandle mutex{OpenMutexW(MUTEX_ALL_ACCESS, FALSE, mutexName.c_str())};
    if (!mutex) return;

    const std::wstring message = FormatWideText(format, args, kTraceMessageMaxChars);

    // The mutex orders the lines of every writer, thread or process, for the whole hand-off. Whoever
    // keeps it longer than the bound costs this line, never the step that writes it.
    const DWORD acquired = WaitForObject(mutex.get(), kTraceViewerMutexWaitMs);
    if (acquired != WAIT_OBJECT_0 && acquired != WAIT_ABANDONED) return;

    UniqueHandle bufferReady{OpenEventW(EVENT_ALL_ACCESS, FALSE, bufferReadyName.c_str())};
    UniqueHandle dataReady{OpenEventW(EVENT_ALL_ACCESS, FALSE, dataReadyName.c_str())};
    UniqueHandle buffer{OpenFileMappingW(FILE_MAP_WRITE, FALSE, bufferName.c_str())};
    MappedView view;
    if (bufferReady && dataReady && buffer) {
        view.Reset(MapViewOfFile(buffer.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TraceViewerRecord)));
    }
    if (view) {
        const DWORD ready = WaitForObject(bufferReady.get(), kTraceViewerWaitMs);
        if (ready == WAIT_OBJECT_0) {
            TraceViewerRecord record{};
            record.category = category;
            record.reserved = 0;
            qvn::ParseGuid(tag, record.tag);
            record.processId = CurrentProcessIdOnce();
            const std::size_t length = message.size() < 511 ? message.size() : 511;
            std::memcpy(record.message, message.data(), length * sizeof(wchar_t));
            record.message[length] = L'\0';
            std::memcpy(view.get(), &record, sizeof record);
            SetEvent(dataReady.get());
        }
    }
    ReleaseMutex(mutex.get());
}

void SetTraceMaskForTesting(volatile std::uint32_t* mask) noexcept { g_testMask = mask; }

void SetTraceViewerNameSuffixForTesting(const wchar_t* suffix) noexcept {
    delete g_nameSuffix;
    g_nameSuffix = nullptr;
    if (suffix != nullptr && *suffix != L'\0') g_nameSuffix = new (std::nothrow) std::wstring(suffix);
}

}  // namespace qvn
