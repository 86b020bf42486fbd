// The step trace: one line per engine step, handed to an outside trace viewer through named kernel
// objects, and the shared trace mask that switches categories on for every process of the product.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace qvn {

// Every step line of this program carries this category and tag.
inline constexpr std::uint32_t kStepTraceCategory = 26;
inline constexpr const wchar_t* kStepTraceTag = L"{C21A000D-AF59-4bc5-95DD-86A06CD740A4}";

// The shared block whose first 32-bit word is the trace mask (bit n switches category n on).
inline constexpr const wchar_t* kTraceMaskName = L"Global\\QV_TRACE";
inline constexpr DWORD kTraceMaskBlockSize = 16;

// The trace viewer's objects, all created by the viewer.
inline constexpr const wchar_t* kTraceViewerMutexName = L"Global\\GALLOP_TRACETOOL_MUTEX";
inline constexpr const wchar_t* kTraceViewerBufferReadyName = L"Global\\GALLOP_TRACETOOL_BUFFER_READY";
inline constexpr const wchar_t* kTraceViewerDataReadyName = L"Global\\GALLOP_TRACETOOL_DATA_READY";
inline constexpr const wchar_t* kTraceViewerBufferName = L"Global\\GALLOP_TRACETOOL_BUFFER";

// How long a writer waits for the viewer to free its buffer before it drops the line.
inline constexpr DWORD kTraceViewerWaitMs = 10000;
// How long a writer waits for the viewer's mutex before it drops the line. Anyone in the session can open
// that mutex and keep it; a short bound keeps such a holder from stopping the program at a step line.
inline constexpr DWORD kTraceViewerMutexWaitMs = 500;
// The longest message a step line carries, after formatting.
inline constexpr std::size_t kTraceMessageMaxChars = 510;

// One record in the viewer's buffer; little-endian, 1052 bytes, no padding.
struct TraceViewerRecord {
    std::uint32_t category;
    std::uint32_t reserved;
    GUID tag;
    std::uint32_t processId;
    wchar_t message[512];
};
static_assert(sizeof(TraceViewerRecord) == 1052);
static_assert(offsetof(TraceViewerRecord, tag) == 8);
static_assert(offsetof(TraceViewerRecord, processId) == 24);
static_assert(offsetof(TraceViewerRecord, message) == 28);

// Opens or creates the mask block. Runs once during static initialisation; calling it again does nothing
// while the block is open.
void OpenTraceMask() noexcept;
// Drops the mask pointer, unmaps the view and closes the mapping. Runs once at process exit.
void CloseTraceMask() noexcept;

// True when the mask block is open and the category's bit is set. Callers ask afresh for every line.
[[nodiscard]] bool IsTraceCategoryOn(std::uint32_t category) noexcept;

// Formats the message (printf style, wide; "%ls" for wide strings), cuts it to 510 characters and hands
// it to the trace viewer when one runs. Does not test the mask: callers do. Never reports a failure.
void TraceStep(std::uint32_t category, const wchar_t* tag, const wchar_t* format, ...) noexcept;
// The same with the arguments already gathered, for callers that wrap TraceStep.
void TraceStepV(std::uint32_t category, const wchar_t* tag, const wchar_t* format, va_list args) noexcept;

// Seams for tests. The mask word, when set, replaces the shared block's word (null puts the block back).
// Both waits of the hand-off, for the viewer's mutex and for its buffer, go through the clock (clock.h).
// The suffix is appended to every viewer object name so that tests can run viewers of their own beside a
// real one. Call only while no other thread traces.
void SetTraceMaskForTesting(volatile std::uint32_t* mask) noexcept;
void SetTraceViewerNameSuffixForTesting(const wchar_t* suffix) noexcept;

}  // namespace qvn
