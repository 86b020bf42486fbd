#include "modules/script_module.h"

#include <windows.h>

#include <aclapi.h>

#include <cwchar>
#include <vector>

#include "modules/global_data.h"
#include "modules/module_token.h"
#include "modules/path_module.h"
#include "qvn/core/bytes.h"
#include "qvn/core/script_map.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/dll_search.h"
#include "qvn/win/own_program.h"
#include "qvn/win/signature_reader.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/unique_handle.h"

namespace {

constexpr wchar_t kScriptModuleFile[] = L"script.dll";
constexpr wchar_t kScriptFile[] = L"script.scd";
// The size, in wide characters, of each of the key and value buffers the module fills.
constexpr std::size_t kPairBufferChars = 512;
// The longest path the system gives: the program's own folder is never cut here.
constexpr DWORD kOwnPathChars = 32768;
// The smallest map that has a header: total size and section count.
constexpr std::uint32_t kMapHeaderBytes = 8;

using PlainFn = int(__cdecl*)();
using InitializeAllFn = int(__cdecl*)(const wchar_t* token);
using GetScriptBufferAllFn = int(__cdecl*)(const wchar_t* scriptPath, const wchar_t* mapName);
using InitializeFn = int(__cdecl*)(const wchar_t* token, int, int, int);
using LoadScriptFn = int(__cdecl*)(const wchar_t* scriptPath);
using RunScriptFn = int(__cdecl*)(const wchar_t* section, int mode);
using GetNextSetValueFn = int(__cdecl*)(wchar_t* key, wchar_t* value);

// The process-wide copy of the script data map. The map is a named object that any process of the
// session can open and write while this program runs, so it is read once, right after the product's
// module published it, and only the private copy is consulted afterwards. The mapping handle is kept
// so that the map stays for the product's own modules, as it would with a view.
struct ScriptMapCopy {
    std::vector<std::uint8_t> bytes;
    qvn::UniqueHandle mapping;
};

ScriptMapCopy& ScriptMap() {
    static ScriptMapCopy map;
    return map;
}

bool HasScriptMapCopy() { return !ScriptMap().bytes.empty(); }

// The owner that this process gives the objects it creates.
bool TokenDefaultOwner(std::vector<std::uint8_t>& owner) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return false;
    const qvn::UniqueHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenOwner, nullptr, 0, &size);
    if (size == 0) return false;
    std::vector<std::uint8_t> buffer(size);
    if (!GetTokenInformation(token.get(), TokenOwner, buffer.data(), size, &size)) return false;
    const PSID sid = reinterpret_cast<const TOKEN_OWNER*>(buffer.data())->Owner;
    if (sid == nullptr || !IsValidSid(sid)) return false;
    const std::uint8_t* first = static_cast<const std::uint8_t*>(sid);
    owner.assign(first, first + GetLengthSid(sid));
    return true;
}

// Whether this process made the mapping: its owner is the one this process gives its objects. Another
// account's process (a standard user, or the same user unelevated) that created the name first would be
// its owner. Windows records an owner for every named object; a system that records none for objects
// made with default security leaves nothing to compare, and such a mapping is taken as this process's.
bool IsOwnMapping(HANDLE mapping) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(mapping, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const qvn::UniqueLocalMemory descriptorOwner(descriptor);
    if (owner == nullptr) return true;
    std::vector<std::uint8_t> expected;
    if (!TokenDefaultOwner(expected) || !IsValidSid(owner)) return false;
    return EqualSid(owner, expected.data()) != FALSE;
}

// Takes the private copy of the map that the mapping holds: the size in its header, bounded by what
// the mapping really holds. A map that is too small for its header or claims more than the mapping
// holds is not taken.
bool CopyScriptDataMap(HANDLE mapping, std::vector<std::uint8_t>& copy) {
    const qvn::MappedView view{MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)};
    if (!view) return false;
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view.get(), &region, sizeof region) != sizeof region) return false;
    const std::size_t available = region.RegionSize;
    if (available < kMapHeaderBytes) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(view.get());
    const std::uint32_t total = qvn::ReadLe32(bytes);
    if (total < kMapHeaderBytes || total > available) return false;
    copy.assign(bytes, bytes + total);
    return true;
}

// Whether anything holds the map's name already. Only "not found" means free: a mapping that this
// process may not open, or another kind of object of that name, is someone else's too.
bool ScriptDataMapNameTaken() {
    const qvn::UniqueHandle probe(OpenFileMappingW(FILE_MAP_READ, FALSE, ScriptDataMapName().c_str()));
    return probe || GetLastError() != ERROR_FILE_NOT_FOUND;
}

enum class Adoption { kAdopted, kNotMapped, kForeign };

// Adopts the map that the product's module has just published under this process's name: only a map
// of this process's own making, copied at once.
Adoption AdoptPublishedMap() {
    qvn::UniqueHandle mapping(
        OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, ScriptDataMapName().c_str()));
    if (!mapping) return Adoption::kNotMapped;
    if (!IsOwnMapping(mapping.get())) return Adoption::kForeign;
    std::vector<std::uint8_t> copy;
    if (!CopyScriptDataMap(mapping.get(), copy)) return Adoption::kNotMapped;
    ScriptMapCopy& map = ScriptMap();
    map.bytes = std::move(copy);
    map.mapping = std::move(mapping);
    return Adoption::kAdopted;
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

void ReleaseScriptDataMapForTesting() noexcept {
    ScriptMapCopy& map = ScriptMap();
    map.bytes.clear();
    map.mapping.Reset();
}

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
    if (HasScriptMapCopy()) return;

    // The product folder recorded in the shared block is used only when it is this program's own folder:
    // any process may write the block, and the module loaded from the folder runs inside this program.
    std::wstring base;
    if (useGivenFolder) {
        base = folder;
    } else {
        std::wstring recorded;
        GlobalData().GetProductFolder(recorded);
        base = PathModule::ChooseProductFolder(recorded, qvn::OwnProgramFolder(kOwnPathChars));
    }
    while (!base.empty() && base.back() == L'\\') base.pop_back();
    // Without a folder the paths below would name the current drive's root.
    if (base.empty()) return;
    const std::wstring modulePath = base + L"\\" + kScriptModuleFile;
    const std::wstring scriptPath = base + L"\\" + kScriptFile;

    // The signer check covers both of the maker's companies.
    if (!qvn::IsSignedByProductSigner(modulePath)) return;
    // Freed on every way out, an exception included; the copy of the shared map outlives the module.
    const qvn::UniqueLibrary library(qvn::LoadModuleByFullPath(modulePath));
    if (!library) return;
    const HMODULE module = library.get();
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
            // The module is unlocked and uninitialised however the reading ends.
            const qvn::ScopeExit release([&] {
                callUnlock();
                if (uninitialize != nullptr) uninitialize();
            });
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
        }
    } else {
        // Shared-map style: the module publishes every section in the process's map.
        const auto uninitializeAll = Bind<PlainFn>(module, "UnInitialize_All");
        const auto getScriptBufferAll = Bind<GetScriptBufferAllFn>(module, "GetScriptBuffer_All");
        if (getScriptBufferAll != nullptr) {
            bool nameTaken = false;
            bool published = false;
            Adoption adoption = Adoption::kNotMapped;
            callLock();
            {
                // The module is uninitialised and unlocked however the publishing ends.
                const qvn::ScopeExit unlockAtEnd(callUnlock);
                if (!HasScriptMapCopy()) {
                    // Any process of the session can create the map's name before the module does. A map
                    // that exists before this program asked for one was made by someone else: it is not
                    // used, and the module is not asked to publish into it.
                    nameTaken = ScriptDataMapNameTaken();
                    if (!nameTaken) {
                        const std::wstring token = BuildModuleToken();
                        const qvn::ScopeExit uninitializeAtEnd([&] {
                            if (uninitializeAll != nullptr) uninitializeAll();
                        });
                        if (initializeAll(token.c_str()) != 0) {
                            const std::wstring mapName = ScriptDataMapName();
                            published = getScriptBufferAll(scriptPath.c_str(), mapName.c_str()) != 0;
                            if (published) adoption = AdoptPublishedMap();
                        }
                    }
                }
            }
            // Logged once the module is free again: the log itself may read script data.
            if (nameTaken) {
                qvn::TraceLog(
                    L"ScriptModule: %ls exists before it was published; the script data is not used",
                    ScriptDataMapName().c_str());
            } else if (adoption == Adoption::kForeign) {
                qvn::TraceLog(L"ScriptModule: %ls belongs to another account; the script data is not used",
                              ScriptDataMapName().c_str());
            } else if (published && adoption == Adoption::kNotMapped) {
                qvn::TraceLog(L"ScriptModule: %ls cannot be read; the script data is not used",
                              ScriptDataMapName().c_str());
            }
        }
    }
}

bool ScriptModule::GetString(const std::wstring& key, std::wstring& value) const noexcept {
    try {
        if (usesOwnPairs_ != 0) {
            const auto found = pairs_.find(qvn::AsciiLowerCase(key));
            if (found == pairs_.end()) return false;
            value = found->second;
            return true;
        }
        if (!HasScriptMapCopy()) return false;
        const std::vector<std::uint8_t>& bytes = ScriptMap().bytes;
        const qvn::ScriptMapReader reader(qvn::ByteSpan(bytes.data(), bytes.size()));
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
