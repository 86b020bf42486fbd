// The product-wide shared block "Global\GlobalSpaceShareMemV2": the product folder that another product
// process records, and the trace file path that every product process shares. Its texts are stored in
// the product's enciphered hexadecimal form.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvn {
class MemoryBufferExW;
}

inline constexpr const wchar_t* kGlobalBlockName = L"Global\\GlobalSpaceShareMemV2";
inline constexpr const wchar_t* kGlobalBlockMutexName = L"GlobalSpaceMutex";
inline constexpr std::uint32_t kGlobalBlockSize = 7828;
// The product folder field: offset and size in wide characters (at most 1,023 and a terminator).
inline constexpr std::size_t kGlobalProductFolderOffset = 8;
inline constexpr std::size_t kGlobalProductFolderChars = 1024;
// The trace file path field (at most 511 characters and a terminator).
inline constexpr std::size_t kGlobalTracePathOffset = 2056;
inline constexpr std::size_t kGlobalTracePathChars = 512;
// How long a reader or writer waits for the block's mutex; a time-out does not stop the access.
inline constexpr DWORD kGlobalBlockWaitMs = 3000;

class GlobalData {
  public:
    GlobalData() noexcept = default;
    virtual ~GlobalData() = default;

    // Opens the process-wide block and its mutex, once: an existing block is opened as it is, a new one
    // is created zero-filled. 0, or E_FAIL when either step fails; a failed open is tried again at the
    // next use.
    static HRESULT Open() noexcept;

    // The product folder (cached in the object once read); the trace file path; and writing the trace
    // file path (its enciphered form cut to 511 characters). 0, or E_FAIL when the block is not open. A
    // field that does not decipher reads as the empty text.
    HRESULT GetProductFolder(std::wstring& folder) noexcept;
    HRESULT GetTraceFilePath(std::wstring& path) noexcept;
    HRESULT SetTraceFilePath(const std::wstring& path) noexcept;

    // Writing the product folder belongs to other product processes; qvtool and the tests use it.
    HRESULT SetProductFolder(const std::wstring& folder) noexcept;

  private:
    std::wstring productFolder_;
    std::wstring unusedText_;
};

// The deciphered text of one field of a block (qvn::ReadGlobalBlockField over the block's bytes; empty
// for no block). Exposed for tests.
std::wstring ReadGlobalField(const void* block, std::size_t blockBytes, std::size_t offset,
                             std::size_t chars) noexcept;

// The trace file path the program may use. A path recorded in the shared block is taken only when it lies
// inside the log folder the path module resolves, since any process may write the block and the trace
// file is appended to and deleted by rotation. Otherwise the path is the log folder and file name, and
// `record` is set to tell the caller to record it. Empty when the log folder or file name is unknown.
std::wstring ChooseTraceFilePath(const std::wstring& recorded, const std::wstring& logFolder,
                                 const std::wstring& fileName, bool& record) noexcept;

// The trace file path: from the block when it is safe, otherwise resolved through the path module and
// recorded in the block for the other processes. The trace log asks this when it needs the path.
std::wstring ResolveTraceFilePath() noexcept;

// Seams for tests. The names replace the block's and the mutex's (null puts the product's back); the wait
// on the mutex goes through the clock (qvn/win/clock.h). Reset forgets the process-wide block and mutex.
// Call only while no other thread uses the block.
void SetGlobalDataNamesForTesting(const wchar_t* blockName, const wchar_t* mutexName) noexcept;
void ResetGlobalDataForTesting() noexcept;
