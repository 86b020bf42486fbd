#include "modules/global_data.h"

#include <cwchar>
#include <string>

#include "modules/path_module.h"
#include "modules/script_module.h"
#include "qvn/core/global_block.h"
#include "qvn/core/string_crypt_tool.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/clock.h"
#include "qvn/win/memory_buffer.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/nt_file.h"
#include "qvn/win/trace_log.h"

namespace {

// One view and one mutex per process, opened on first use and kept until the process ends.
qvn::MemoryBufferExW* g_block = nullptr;
HANDLE g_mutex = nullptr;
const wchar_t* g_blockName = nullptr;
const wchar_t* g_mutexName = nullptr;

const wchar_t* BlockName() noexcept { return g_blockName != nullptr ? g_blockName : kGlobalBlockName; }
const wchar_t* MutexName() noexcept { return g_mutexName != nullptr ? g_mutexName : kGlobalBlockMutexName; }

bool IsOpen() noexcept { return g_block != nullptr && g_block->Data() != nullptr && g_mutex != nullptr; }

// Holds the block's mutex for a scope. A wait that times out does not stop the access; the mutex is then
// not ours to release.
class BlockLock {
  public:
    BlockLock() noexcept {
        if (g_mutex == nullptr) return;
        const DWORD result = qvn::WaitForObject(g_mutex, kGlobalBlockWaitMs);
        owned_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    ~BlockLock() {
        if (owned_) ReleaseMutex(g_mutex);
    }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;

  private:
    bool owned_ = false;
};

// Writes the enciphered form of the text into a field, cut to the field's length less the terminator.
void WriteField(std::size_t offset, std::size_t chars, const std::wstring& text) noexcept {
    std::wstring hex;
    if (!text.empty() && !qvn::StringCryptToolW().Encode(text, hex)) hex.clear();
    auto* field = reinterpret_cast<wchar_t*>(static_cast<unsigned char*>(g_block->Data()) + offset);
    qvn::CopyCutToFit(field, chars, hex);
}

// Windows' own rule for names that differ only in letter case (the file system's, which every Windows
// version has; the string function for it came only with Vista).
bool EqualsIgnoringCase(const std::wstring& a, const std::wstring& b) noexcept { return qvn::SamePath(a, b); }

std::wstring FullPath(const std::wstring& path) {
    if (path.empty()) return std::wstring();
    wchar_t buffer[MAX_PATH * 2] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH * 2) return std::wstring();
    return std::wstring(buffer, length);
}

}  // namespace

static_assert(kGlobalProductFolderChars <= qvn::kGlobalFieldMaxChars &&
              kGlobalTracePathChars <= qvn::kGlobalFieldMaxChars);

std::wstring ReadGlobalField(const void* block, std::size_t blockBytes, std::size_t offset,
                             std::size_t chars) noexcept {
    if (block == nullptr) return std::wstring();
    return qvn::ReadGlobalBlockField(qvn::ByteSpan(static_cast<const std::uint8_t*>(block), blockBytes),
                                     offset, chars);
}

HRESULT GlobalData::Open() noexcept {
    if (IsOpen()) return 0;
    if (g_block == nullptr) g_block = new (std::nothrow) qvn::MemoryBufferExW();
    if (g_block == nullptr) return E_FAIL;
    if (g_block->Data() == nullptr) {
        const bool exists =
            qvn::UniqueHandle{OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, BlockName())}.IsValid();
        if (!g_block->CreateShared(kGlobalBlockSize, !exists, BlockName())) return E_FAIL;
    }
    if (g_mutex == nullptr) {
        qvn::UniqueHandle mutex{CreateMutexW(g_block->MakeSharedSecurityAttributes(), FALSE, MutexName())};
        if (!mutex) return E_FAIL;
        // Kept for the rest of the process, like the view: the system closes it when the process ends.
        g_mutex = mutex.Take();
    }
    return 0;
}

HRESULT GlobalData::GetProductFolder(std::wstring& folder) noexcept {
    try {
        folder.clear();
        if (Open() != 0) return E_FAIL;
        if (productFolder_.empty()) {
            BlockLock lock;
            productFolder_ = ReadGlobalField(g_block->Data(), g_block->Size(), kGlobalProductFolderOffset,
                                             kGlobalProductFolderChars);
        }
        folder = productFolder_;
        return 0;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT GlobalData::GetTraceFilePath(std::wstring& path) noexcept {
    try {
        path.clear();
        if (Open() != 0) return E_FAIL;
        BlockLock lock;
        path =
            ReadGlobalField(g_block->Data(), g_block->Size(), kGlobalTracePathOffset, kGlobalTracePathChars);
        return 0;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT GlobalData::SetTraceFilePath(const std::wstring& path) noexcept {
    if (Open() != 0) return E_FAIL;
    BlockLock lock;
    WriteField(kGlobalTracePathOffset, kGlobalTracePathChars, path);
    return 0;
}

HRESULT GlobalData::SetProductFolder(const std::wstring& folder) noexcept {
    if (Open() != 0) return E_FAIL;
    BlockLock lock;
    WriteField(kGlobalProductFolderOffset, kGlobalProductFolderChars, folder);
    productFolder_.clear();
    return 0;
}

std::wstring ChooseTraceFilePath(const std::wstring& recorded, const std::wstring& logFolder,
                                 const std::wstring& fileName, bool& record) noexcept {
    record = false;
    try {
        std::wstring folder = FullPath(logFolder);
        while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
        if (folder.empty()) return std::wstring();
        // The recorded path counts only when, written out in full (".." resolved), it names a file below
        // the log folder.
        const std::wstring full = FullPath(recorded);
        if (full.size() > folder.size() + 1 && full[folder.size()] == L'\\' &&
            EqualsIgnoringCase(full.substr(0, folder.size()), folder)) {
            return recorded;
        }
        if (fileName.empty() || fileName.find_first_of(L"\\/:") != std::wstring::npos || fileName == L"." ||
            fileName == L"..") {
            return std::wstring();
        }
        record = true;
        return folder + L"\\" + fileName;
    } catch (...) {
        return std::wstring();
    }
}

std::wstring ResolveTraceFilePath() noexcept {
    try {
        GlobalData global;
        std::wstring recorded;
        global.GetTraceFilePath(recorded);
        PathModule::BindIfLoaded();
        PathModule::Initialize(0, std::wstring());
        std::wstring logFolder;
        std::wstring fileName;
        if (!PathModule::GetFolderPath2(L"COMMON_APPDATA", L"LOG_FOLDER", logFolder, 1))
            return std::wstring();
        PathModule::GetFileName(L"TRACE_FILE_NAME", fileName);
        bool record = false;
        std::wstring path = ChooseTraceFilePath(recorded, logFolder, fileName, record);
        if (record) global.SetTraceFilePath(path);
        return path;
    } catch (...) {
        return std::wstring();
    }
}

void SetGlobalDataNamesForTesting(const wchar_t* blockName, const wchar_t* mutexName) noexcept {
    g_blockName = blockName;
    g_mutexName = mutexName;
}

void ResetGlobalDataForTesting() noexcept {
    if (g_block != nullptr) g_block->Release();
    if (g_mutex != nullptr) CloseHandle(g_mutex);
    g_mutex = nullptr;
}

namespace {

// The report method of the diagnostic log: the number under "EXCEPTION_REPORT_METHOD" in the script
// data's "Environment" section; 0 (no record) when the script data does not give it.
int ReadReportMethod() noexcept {
    unsigned long method = 0;
    if (!ScriptModule(L"Environment").GetNumber(L"EXCEPTION_REPORT_METHOD", method)) return 0;
    return static_cast<int>(method);
}

// Every program that carries the shared block gives the diagnostic log its sources, before any of its
// code runs.
const bool g_traceSourcesInstalled = [] {
    qvn::SetTraceFilePathSource(&ResolveTraceFilePath);
    qvn::SetTraceReportMethodSource(&ReadReportMethod);
    return true;
}();

}  // namespace
