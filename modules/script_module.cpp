#include "modules/script_module.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "modules/global_data.h"
#include "modules/module_token.h"
#include "modules/path_module.h"
#include "qvn/core/bytes.h"
#include "qvn/core/script_map.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/memory_buffer.h"
#include "qvn/win/signature_reader.h"

namespace {

constexpr wchar_t kScriptModuleFile[] = L"script.dll";
constexpr wchar_t kScriptFile[] = L"script.scd";
// The size, in wide characters, of each of the key and value buffers the module fills.
constexpr std::size_t kPairBufferChars = 512;
// The smallest map that has a header: total size and section count.
constexpr std::uint32_t kMapHeaderBytes = 8;

using PlainFn = int(__cdecl*)();
using InitializeAllFn = int(__cdecl*)(const wchar_t* token);
using GetScriptBufferAllFn = int(__cdecl*)(const wchar_t* scriptPath, const wchar_t* mapName);
using InitializeFn = int(__cdecl*)(const wchar_t* token, int, int, int);
using LoadScriptFn = int(__cdecl*)(const wchar_t* scriptPath);
using RunScriptFn = int(__cdecl*)(const wchar_t* section, int mode);
using GetNextSetValueFn = int(__cdecl*)(wchar_t* key, wchar_t* value);

// The process-wide view of the script data map; it stays until the process ends.
qvn::MemoryBufferExW& ScriptMapView() {
    static qvn::MemoryBufferExW view;
    return view;
}

bool HasScriptMapView() {
    const qvn::MemoryBufferExW& view = ScriptMapView();
    return view.GetKind() == qvn::MemoryBufferExW::kSharedMapping && view.Data() != nullptr;
}

// Maps the process's script data map when it exists: first its size field, then the whole size it gives.
// A map whose size field claims more than the mapping holds cannot be mapped and counts as absent.
bool OpenScriptDataMap() {
    if (HasScriptMapView()) return true;
    const std::wstring name = ScriptDataMapName();
    // Only an existing map is opened: mapping it by name alone would create an empty one.
    HANDLE probe = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (probe == nullptr) return false;
    CloseHandle(probe);
    qvn::MemoryBufferExW& view = ScriptMapView();
    if (!view.CreateShared(4, false, name.c_str())) return false;
    const std::uint32_t total = qvn::ReadLe32(static_cast<const std::uint8_t*>(view.Data()));
    view.Release();
    if (total < kMapHeaderBytes || !view.CreateShared(total, false, name.c_str())) {
        view.Release();
        return false;
    }
    return true;
}

std::wstring ExecutableFolder() {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return std::wstring();
    const std::wstring file(path.data(), length);
    const std::size_t slash = file.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : file.substr(0, slash);
}

// The text a module left in a buffer, never reading past the buffer's end.
std::wstring BufferText(const wchar_t* buffer) {
    std::size_t length = 0;
    while (length < kPairBufferChars && buffer[length] != L'\0') ++length;
    return std::wstring(buffer, length);
}

template <typename Fn>
Fn Bind(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::wstring ScriptDataMapName() {
    wchar_t name[260] = {};
    std::swprintf(name, 260, L"QVScriptDataMap_%ld", static_cast<long>(GetCurrentProcessId()));
    return name;
}

void ReleaseScriptDataMapForTesting() noexcept { ScriptMapView().Release(); }

ScriptModule::ScriptModule(const std::wstring& section, const std::wstring& folder,
                           bool useGivenFolder) noexcept {
    try {
        Load(section, folder, useGivenFolder);
    } catch (...) {
        // A section that could not be loaded is empty: every lookup gives false.
        usesOwnPairs_ = 0;
        pairs_.clear();
    }
}

void ScriptModule::Load(const std::wstring& section, const std::wstring& folder, bool useGivenFolder) {
    GlobalData::Open();
    section_ = section;
    if (OpenScriptDataMap()) return;

    // The product folder recorded in the shared block is used only when it is this program's own folder:
    // any process may write the block, and the module loaded from the folder runs inside this program.
    std::wstring base;
    if (useGivenFolder) {
        base = folder;
    } else {
        std::wstring recorded;
        GlobalData().GetProductFolder(recorded);
        base = PathModule::ChooseProductFolder(recorded, ExecutableFolder());
    }
    while (!base.empty() && base.back() == L'\\') base.pop_back();
    // Without a folder the paths below would name the current drive's root.
    if (base.empty()) return;
    const std::wstring modulePath = base + L"\\" + kScriptModuleFile;
    const std::wstring scriptPath = base + L"\\" + kScriptFile;

    // The signer check covers both of the maker's companies.
    if (!qvn::IsSignedByProductSigner(modulePath)) return;
    HMODULE module = LoadLibraryW(modulePath.c_str());
    if (module == nullptr) return;
    const auto lock = Bind<PlainFn>(module, "Lock");
    const auto unlock = Bind<PlainFn>(module, "UnLock");
    const auto initializeAll = Bind<InitializeAllFn>(module, "Initialize_All");
    const auto callLock = [&] {
        if (lock != nullptr) lock();
    };
    const auto callUnlock = [&] {
        if (unlock != nullptr) unlock();
    };

    if (initializeAll == nullptr) {
        // Own-pairs style: the module hands back the section's pairs one by one.
        usesOwnPairs_ = 1;
        pairs_.clear();
        const bool scriptData = Bind<InitializeFn>(module, "Initialize_ScriptData") != nullptr;
        const char* const suffix = scriptData ? "_ScriptData" : "";
        const auto name = [&](const char* base) { return std::string(base) + suffix; };
        const auto initialize = Bind<InitializeFn>(module, name("Initialize").c_str());
        const auto uninitialize = scriptData ? Bind<PlainFn>(module, "UnInitialize_ScriptData") : nullptr;
        const auto loadScript = Bind<LoadScriptFn>(module, name("LoadScript").c_str());
        const auto runScript = Bind<RunScriptFn>(module, name("RunScript").c_str());
        const auto resetSetValue = Bind<PlainFn>(module, name("ResetSetValue").c_str());
        const auto hasMoreSetValue = Bind<PlainFn>(module, name("HasMoreSetValue").c_str());
        const auto getNextSetValue = Bind<GetNextSetValueFn>(module, name("GetNextSetValue").c_str());
        if (initialize != nullptr && loadScript != nullptr) {
            const std::wstring token = BuildModuleToken();
            callLock();
            if (initialize(token.c_str(), 0, 0, 0) != 0 && loadScript(scriptPath.c_str()) != 0 &&
                runScript != nullptr) {
                runScript(section_.c_str(), 1);
                if (resetSetValue != nullptr) resetSetValue();
                while (hasMoreSetValue != nullptr && getNextSetValue != nullptr && hasMoreSetValue() != 0) {
                    wchar_t key[kPairBufferChars] = {};
                    wchar_t value[kPairBufferChars] = {};
                    getNextSetValue(key, value);
                    // A later pair with the same key replaces the earlier one.
                    pairs_[qvn::AsciiLowerCase(BufferText(key))] = BufferText(value);
                }
            }
            callUnlock();
            if (uninitialize != nullptr) uninitialize();
        }
    } else {
        // Shared-map style: the module publishes every section in the process's map.
        const auto uninitializeAll = Bind<PlainFn>(module, "UnInitialize_All");
        const auto getScriptBufferAll = Bind<GetScriptBufferAllFn>(module, "GetScriptBuffer_All");
        if (getScriptBufferAll != nullptr) {
            callLock();
            if (!OpenScriptDataMap()) {
                const std::wstring token = BuildModuleToken();
                if (initializeAll(token.c_str()) != 0) {
                    const std::wstring mapName = ScriptDataMapName();
                    if (getScriptBufferAll(scriptPath.c_str(), mapName.c_str()) != 0) OpenScriptDataMap();
                }
                if (uninitializeAll != nullptr) uninitializeAll();
            }
            callUnlock();
        }
    }
    // The shared map, once mapped, outlives the module.
    FreeLibrary(module);
}

bool ScriptModule::GetString(const std::wstring& key, std::wstring& value) const noexcept {
    try {
        if (usesOwnPairs_ != 0) {
            const auto found = pairs_.find(qvn::AsciiLowerCase(key));
            if (found == pairs_.end()) return false;
            value = found->second;
            return true;
        }
        if (!HasScriptMapView()) return false;
        const qvn::MemoryBufferExW& view = ScriptMapView();
        const qvn::ScriptMapReader reader(
            qvn::ByteSpan(static_cast<const std::uint8_t*>(view.Data()), view.Size()));
        return reader.GetString(qvn::AsciiLowerCase(section_), qvn::AsciiLowerCase(key), value);
    } catch (...) {
        return false;
    }
}

bool ScriptModule::GetNumber(const std::wstring& key, unsigned long& value) const noexcept {
    std::wstring text;
    if (!GetString(key, text)) return false;
    value = std::wcstoul(text.c_str(), nullptr, 10);
    return true;
}
