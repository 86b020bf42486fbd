#include "modules/path_module.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "modules/global_data.h"
#include "modules/module_token.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/dll_search.h"
#include "qvn/win/existing_file.h"
#include "qvn/win/own_program.h"
#include "qvn/win/signature_reader.h"
#include "qvn/win/sync_object.h"

namespace {

constexpr wchar_t kModuleName[] = L"ptl.qvm";
constexpr wchar_t kDataFileName[] = L"ptl.dat";
constexpr int kBufferChars = 512;

// The module's exports, in the order of the entry table.
enum Entry : std::size_t {
    kInitialize,
    kUnInitialize,
    kGetPathVariable,
    kGetPathVariableList,
    kGetSidList,
    kGetSidListSize,
    kGetSidListByIndex,
    kFreeList,
    kGetFolderPath,
    kGetFolderPath2,
    kGetFilePath,
    kGetFilePath2,
    kGetFolderPathNew,
    kGetFolderPathNew2,
    kGetFilePathNew,
    kGetFilePathNew2,
    kGetFileName,
    kEntryCount
};

constexpr const char* kExportNames[kEntryCount] = {
    "Initialize",      "UnInitialize",      "GetPathVariable",  "GetPathVariableList", "GetSIDList",
    "GetSIDListSize",  "GetSIDListByIndex", "FreeList",         "GetFolderPath",       "GetFolderPath2",
    "GetFilePath",     "GetFilePath2",      "GetFolderPathNew", "GetFolderPathNew2",   "GetFilePathNew",
    "GetFilePathNew2", "GetFileName",
};

using InitializeFn = int(__cdecl*)(const wchar_t* dataFile, const wchar_t* folder, const wchar_t* token,
                                   int mode);
using GetPathVariableFn = const wchar_t*(__cdecl*)(const wchar_t* name);
using GetPathVariableListFn = int(__cdecl*)(const wchar_t* name, wchar_t** list, int* count);
using GetFolderPathFn = int(__cdecl*)(const wchar_t* folder, wchar_t* buffer, int size);
using GetFolderPath2Fn = int(__cdecl*)(const wchar_t* base, const wchar_t* folder, wchar_t* buffer, int size);
using GetFilePathFn = int(__cdecl*)(const wchar_t* folder, const wchar_t* file, wchar_t* buffer, int size);
using GetFilePath2Fn = int(__cdecl*)(const wchar_t* base, const wchar_t* folder, const wchar_t* file,
                                     wchar_t* buffer, int size);
using GetFolderPathNewFn = int(__cdecl*)(const wchar_t* folder, wchar_t* buffer, int size, int flag);
using GetFolderPathNew2Fn = int(__cdecl*)(const wchar_t* base, const wchar_t* folder, wchar_t* buffer,
                                          int size, int flag);
using GetFilePathNewFn = int(__cdecl*)(const wchar_t* folder, const wchar_t* file, wchar_t* buffer, int size,
                                       int flag);
using GetFilePathNew2Fn = int(__cdecl*)(const wchar_t* base, const wchar_t* folder, const wchar_t* file,
                                        wchar_t* buffer, int size, int flag);
using GetFileNameFn = int(__cdecl*)(const wchar_t* file, wchar_t* buffer, int size);

// The process-wide entry table. Binding on demand fills null entries without the lock while a load may
// overwrite them under it; both write the addresses of the same module, and atomics keep each entry whole.
std::atomic<FARPROC> g_entries[kEntryCount];

// Created on first use, so that it exists before any thread can take it.
qvn::SyncObjectEx& PathTableLock() noexcept {
    static qvn::SyncObjectEx lock;
    return lock;
}

template <typename Fn>
Fn EntryAs(Entry entry) noexcept {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(g_entries[entry].load()));
}

bool IsModuleLoaded() noexcept { return GetModuleHandleW(kModuleName) != nullptr; }

// The one library reference this program holds on the module, taken by Load and given back by Unload.
// Start-up, the single-instance guard and the trace-path lookup all initialise the module; were each to
// take a reference of its own, the one release before the module's file is deleted would leave it
// loaded, and the file could then only be deleted at the next start.
std::atomic<HMODULE> g_module{nullptr};

std::wstring WithoutTrailingBackslash(const std::wstring& folder) {
    std::wstring result = folder;
    while (!result.empty() && result.back() == L'\\') result.pop_back();
    return result;
}

// The full path of a module given by its bare name: the folders the loader searches, in the loader's own
// order, without the current directory and the PATH folders, which anyone may be able to write. The file
// checked is then the very file loaded.
std::wstring ResolveBareModuleName(const std::wstring& name) {
    std::vector<std::wstring> folders;
    folders.push_back(qvn::OwnProgramFolder(kBufferChars));
    wchar_t buffer[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) folders.emplace_back(buffer, length);
    length = GetWindowsDirectoryW(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) folders.emplace_back(buffer, length);
    for (const std::wstring& folder : folders) {
        if (folder.empty()) continue;
        std::wstring candidate = WithoutTrailingBackslash(folder) + L"\\" + name;
        if (qvn::IsExistingFile(candidate)) return candidate;
    }
    return std::wstring();
}

// The product folder that the global shared block records (empty when the block cannot be opened).
std::wstring SharedBlockProductFolder() {
    std::wstring folder;
    GlobalData().GetProductFolder(folder);
    return folder;
}

std::wstring BufferText(const wchar_t* buffer) {
    std::size_t length = 0;
    while (length < static_cast<std::size_t>(kBufferChars) && buffer[length] != L'\0') ++length;
    return std::wstring(buffer, length);
}

// Runs a resolving call with a zeroed 512-character buffer and copies the result out on success.
template <typename Call>
bool Resolve(std::wstring& out, Call call) noexcept {
    try {
        out.clear();
        wchar_t buffer[kBufferChars + 1] = {};
        if (call(buffer) == 0) return false;
        out = BufferText(buffer);
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

}  // namespace

namespace PathModule {

bool IsReady() noexcept { return IsModuleLoaded() && g_entries[kInitialize].load() != nullptr; }

std::wstring ChooseProductFolder(const std::wstring& recorded,
                                 const std::wstring& executableFolder) noexcept {
    try {
        // The product folder check of start-up requires the same of a genuine installation, so nothing
        // legitimate is turned away.
        if (!recorded.empty() && qvn::EqualsIgnoreAsciiCase(WithoutTrailingBackslash(recorded),
                                                            WithoutTrailingBackslash(executableFolder))) {
            return recorded;
        }
        return executableFolder;
    } catch (...) {
        return std::wstring();
    }
}

bool Load(const std::wstring& folder) noexcept {
    try {
        std::wstring path;
        if (folder.empty()) {
            path = ResolveBareModuleName(kModuleName);
        } else {
            path = WithoutTrailingBackslash(folder) + L"\\" + kModuleName;
        }

        qvn::SyncLock hold(PathTableLock());
        if (g_module.load() != nullptr && IsReady()) return true;
        HMODULE module = nullptr;
        if (!path.empty() && qvn::IsSignedByProductSigner(path)) {
            // Loaded by the full path that was checked.
            module = qvn::LoadModuleByFullPath(path);
        }
        if (module != nullptr) {
            // A reference from an earlier load that lost its table is given back first.
            if (HMODULE earlier = g_module.exchange(module); earlier != nullptr) FreeLibrary(earlier);
            for (std::size_t i = 0; i < kEntryCount; ++i) {
                g_entries[i].store(GetProcAddress(module, kExportNames[i]));
            }
        }
        return IsReady();
    } catch (...) {
        return false;
    }
}

int Initialize(int mode, const std::wstring& folder) noexcept {
    try {
        std::wstring productFolder = folder;
        if (productFolder.empty()) {
            productFolder = PathModule::ChooseProductFolder(SharedBlockProductFolder(),
                                                            qvn::OwnProgramFolder(kBufferChars));
        }
        if (!Load(productFolder)) return 0;
        auto initialize = EntryAs<InitializeFn>(kInitialize);
        if (initialize == nullptr) return 0;
        const std::wstring token = BuildModuleToken();
        return initialize(kDataFileName, productFolder.c_str(), token.c_str(), mode);
    } catch (...) {
        return 0;
    }
}

void BindIfLoaded() noexcept {
    HMODULE module = GetModuleHandleW(kModuleName);
    if (module == nullptr || g_entries[kInitialize].load() != nullptr) return;
    for (std::size_t i = 0; i < kEntryCount; ++i) {
        if (g_entries[i].load() == nullptr) g_entries[i].store(GetProcAddress(module, kExportNames[i]));
    }
}

void Unload() noexcept {
    qvn::SyncLock hold(PathTableLock());
    // Only the program's own reference: one that another product module holds stays with it.
    if (HMODULE module = g_module.exchange(nullptr); module != nullptr) FreeLibrary(module);
    if (!IsModuleLoaded()) {
        for (auto& entry : g_entries) entry.store(nullptr);
    }
}

std::wstring GetPathVariable(const std::wstring& name) noexcept {
    try {
        if (!IsReady()) return std::wstring();
        auto getPathVariable = EntryAs<GetPathVariableFn>(kGetPathVariable);
        if (getPathVariable == nullptr) return std::wstring();
        const wchar_t* value = getPathVariable(name.c_str());
        return value != nullptr ? std::wstring(value) : std::wstring();
    } catch (...) {
        return std::wstring();
    }
}

int GetPathVariableList(const std::wstring& name, std::vector<std::wstring>& list) noexcept {
    try {
        if (!IsReady()) return 0;
        auto getList = EntryAs<GetPathVariableListFn>(kGetPathVariableList);
        if (getList == nullptr) return 0;
        int count = 0;
        if (getList(name.c_str(), nullptr, &count) == 0 || count <= 0) return 0;

        std::vector<wchar_t*> array(static_cast<std::size_t>(count), nullptr);
        int filled = count;
        const int result = getList(name.c_str(), array.data(), &filled);
        // The module may report fewer strings the second time; never read past what it says it filled.
        const std::size_t taken =
            filled >= 0 && filled < count ? static_cast<std::size_t>(filled) : array.size();
        std::vector<std::wstring> strings;
        strings.reserve(taken);
        for (std::size_t i = 0; i < taken; ++i) {
            strings.emplace_back(array[i] != nullptr ? array[i] : L"");
        }
        list = std::move(strings);
        return result;
    } catch (...) {
        return 0;
    }
}

bool GetFolderPath(const std::wstring& folder, std::wstring& out, int flag) noexcept {
    return Resolve(out, [&](wchar_t* buffer) {
        if (!IsReady()) return 0;
        if (auto fn = EntryAs<GetFolderPathNewFn>(kGetFolderPathNew)) {
            return fn(folder.c_str(), buffer, kBufferChars, flag);
        }
        if (auto fn = EntryAs<GetFolderPathFn>(kGetFolderPath))
            return fn(folder.c_str(), buffer, kBufferChars);
        return 0;
    });
}

bool GetFolderPath2(const std::wstring& base, const std::wstring& folder, std::wstring& out,
                    int flag) noexcept {
    return Resolve(out, [&](wchar_t* buffer) {
        if (!IsReady()) return 0;
        if (auto fn = EntryAs<GetFolderPathNew2Fn>(kGetFolderPathNew2)) {
            return fn(base.c_str(), folder.c_str(), buffer, kBufferChars, flag);
        }
        if (auto fn = EntryAs<GetFolderPath2Fn>(kGetFolderPath2)) {
            return fn(base.c_str(), folder.c_str(), buffer, kBufferChars);
        }
        return 0;
    });
}

bool GetFilePath(const std::wstring& folder, const std::wstring& file, std::wstring& out, int flag) noexcept {
    return Resolve(out, [&](wchar_t* buffer) {
        if (!IsReady()) return 0;
        if (auto fn = EntryAs<GetFilePathNewFn>(kGetFilePathNew)) {
            return fn(folder.c_str(), file.c_str(), buffer, kBufferChars, flag);
        }
        if (auto fn = EntryAs<GetFilePathFn>(kGetFilePath)) {
            return fn(folder.c_str(), file.c_str(), buffer, kBufferChars);
        }
        return 0;
    });
}

bool GetFilePath2(const std::wstring& base, const std::wstring& folder, const std::wstring& file,
                  std::wstring& out, int flag) noexcept {
    return Resolve(out, [&](wchar_t* buffer) {
        if (!IsReady()) return 0;
        if (auto fn = EntryAs<GetFilePathNew2Fn>(kGetFilePathNew2)) {
            return fn(base.c_str(), folder.c_str(), file.c_str(), buffer, kBufferChars, flag);
        }
        if (auto fn = EntryAs<GetFilePath2Fn>(kGetFilePath2)) {
            return fn(base.c_str(), folder.c_str(), file.c_str(), buffer, kBufferChars);
        }
        return 0;
    });
}

bool GetFileName(const std::wstring& file, std::wstring& out) noexcept {
    return Resolve(out, [&](wchar_t* buffer) {
        // The module need not be initialised, but it must still be in the process: an entry left bound
        // after someone else freed the module would point into released memory.
        if (!IsModuleLoaded()) return 0;
        auto fn = EntryAs<GetFileNameFn>(kGetFileName);
        return fn != nullptr ? fn(file.c_str(), buffer, kBufferChars) : 0;
    });
}

}  // namespace PathModule
