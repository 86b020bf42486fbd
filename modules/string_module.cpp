#include "modules/string_module.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <iterator>

#include "modules/connector.h"
#include "modules/module_token.h"
#include "modules/path_module.h"
#include "qvn/core/bytes.h"
#include "qvn/core/string_buffer.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/memory_buffer.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/sync_object.h"

namespace {

constexpr const char* kStringExports[] = {"Initialize_V2", "GetSkinBufferName", "Lock", "Unlock"};
enum StringSlot : std::size_t { kInitializeV2 = 0, kGetSkinBufferName = 1, kLock = 2, kUnlock = 3 };
static_assert(std::size(kStringExports) == 4);

// The module's texts end up in the uninstall entry, the services' registrations and the dialog, and the
// module runs inside this program, so only the maker's signed module is loaded.
constexpr ConnectorDeclaration kStringModule{L"UTIL_FOLDER", L"STRING_MODULE", kStringExports, true};

using InitializeV2Fn = int(__cdecl*)(const wchar_t* token, const wchar_t* skinFile);
using GetSkinBufferNameFn = int(__cdecl*)(wchar_t* name);
using PlainFn = int(__cdecl*)();

// The size, in wide characters, of the buffer that receives the shared buffer's name.
constexpr std::size_t kBufferNameChars = 260;
// The smallest buffer that reaches its entry count: the size field's value is what follows the field.
constexpr std::uint32_t kSmallestDataSize = qvn::kStringBufferHeaderBytes - 4;

constexpr LANGID kKorean = 0x412;
constexpr LANGID kJapanese = 0x411;

// The string module is held only while the buffer's name is asked for.
class StringModuleConnector : public ModuleConnector {
  public:
    StringModuleConnector() noexcept : ModuleConnector(kStringModule) {}
    ~StringModuleConnector() { UnloadModule(); }

    bool Load() noexcept { return LoadModule(); }

    void Lock() const noexcept { CallSlot<PlainFn>(kLock, 0); }
    void Unlock() const noexcept { CallSlot<PlainFn>(kUnlock, 0); }

    // Starts the module with the skin file and asks for the name of the buffer it publishes. Empty when an
    // export is missing, the module refuses, or the name is empty or not terminated within its buffer.
    std::wstring PublishBuffer(const std::wstring& skinFile) const {
        const auto initialize = Slot<InitializeV2Fn>(kInitializeV2);
        const auto getName = Slot<GetSkinBufferNameFn>(kGetSkinBufferName);
        if (initialize == nullptr || getName == nullptr) return std::wstring();
        if (initialize(BuildModuleToken().c_str(), skinFile.c_str()) == 0) return std::wstring();
        wchar_t name[kBufferNameChars] = {};
        if (getName(name) == 0) return std::wstring();
        const std::size_t length = wcsnlen(name, kBufferNameChars);
        return length < kBufferNameChars ? std::wstring(name, length) : std::wstring();
    }
};

struct StringBufferState {
    // Serialises loading; lookups after a load read the view without it.
    qvn::SyncObjectEx lock;
    qvn::MemoryBufferExW view;
    // Set, with release order, once the view holds a whole buffer; the view does not change after that.
    std::atomic<bool> loaded{false};
};

StringBufferState& State() {
    static StringBufferState state;
    return state;
}

std::atomic<LANGID> g_languageForTesting{0};

LANGID SystemLanguage() noexcept {
    const LANGID seam = g_languageForTesting.load();
    return seam != 0 ? seam : GetSystemDefaultLangID();
}

// Maps the whole named buffer: first its size field, then the size it gives plus the field itself. Only an
// existing buffer is mapped (mapping by name alone would create an empty one), and a size field that
// claims more than the mapping holds makes the second mapping fail.
bool MapStringBuffer(qvn::MemoryBufferExW& view, const std::wstring& name) noexcept {
    if (!qvn::UniqueHandle{OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str())}) return false;
    if (!view.CreateShared(4, false, name.c_str())) return false;
    const std::uint32_t dataSize = qvn::ReadLe32(static_cast<const std::uint8_t*>(view.Data()));
    view.Release();
    if (dataSize < kSmallestDataSize || dataSize > UINT32_MAX - 4 ||
        !view.CreateShared(dataSize + 4, false, name.c_str())) {
        view.Release();
        return false;
    }
    return true;
}

// Replaces a trailing ".skn" (any letter case) by ".dat".
std::wstring DataForm(std::wstring path) {
    constexpr std::size_t kExtension = 4;
    if (path.size() >= kExtension && _wcsicmp(path.c_str() + path.size() - kExtension, L".skn") == 0) {
        path.replace(path.size() - kExtension, kExtension, L".dat");
    }
    return path;
}

std::wstring SkinFile(const wchar_t* fileVariable) {
    std::wstring path;
    if (!PathModule::GetFilePath(L"CONFIG_FOLDER", fileVariable, path, 1)) path.clear();
    return DataForm(path);
}

}  // namespace

bool GetSkinFilePath(std::wstring& path) noexcept {
    try {
        PathModule::BindIfLoaded();
        path.clear();
        const LANGID language = SystemLanguage();
        if (language == kKorean) {
            path = SkinFile(L"SKIN_FILE");
        } else if (language == kJapanese) {
            path = SkinFile(L"SKIN_FILE_JP");
        }
        if (!qvn::FileRemovalTool::IsPresentFile(path)) {
            path = SkinFile(L"SKIN_FILE_EN");
            // Without any skin file the default one is named anyway; the modules decide what to do.
            if (!qvn::FileRemovalTool::IsPresentFile(path)) path = SkinFile(L"SKIN_FILE");
        }
        return !path.empty();
    } catch (...) {
        path.clear();
        return false;
    }
}

void StringModule::Load() noexcept {
    StringBufferState& state = State();
    qvn::SyncLock hold(state.lock);
    if (state.loaded.load(std::memory_order_acquire)) return;
    try {
        StringModuleConnector module;
        if (!module.Load()) return;
        std::wstring skinFile;
        GetSkinFilePath(skinFile);
        module.Lock();
        try {
            const std::wstring name = module.PublishBuffer(skinFile);
            if (!name.empty() && MapStringBuffer(state.view, name)) {
                state.loaded.store(true, std::memory_order_release);
            }
        } catch (...) {
            state.view.Release();
        }
        // The module's lock is given back on every path.
        module.Unlock();
        // The connector frees the module when it goes; the view keeps the buffer for the rest of the process.
    } catch (...) {
        state.view.Release();
    }
}

bool StringModule::GetText(const std::wstring& identifier, std::wstring& text) noexcept {
    try {
        if (identifier.find(L"IDS_") == std::wstring::npos) {
            text = identifier;
            return true;
        }
        StringBufferState& state = State();
        if (!state.loaded.load(std::memory_order_acquire)) Load();
        std::wstring stored;
        if (state.loaded.load(std::memory_order_acquire)) {
            const qvn::StringBufferReader reader(
                qvn::ByteSpan(static_cast<const std::uint8_t*>(state.view.Data()), state.view.Size()));
            if (reader.GetText(identifier, stored)) {
                text = qvn::ExpandLineBreakEscapes(stored);
                return true;
            }
        }
        text = identifier;
        return false;
    } catch (...) {
        try {
            text = identifier;
        } catch (...) {
        }
        return false;
    }
}

void SetSkinLanguageForTesting(LANGID language) noexcept { g_languageForTesting = language; }

void ReleaseStringBufferForTesting() noexcept {
    StringBufferState& state = State();
    qvn::SyncLock hold(state.lock);
    state.loaded.store(false, std::memory_order_release);
    state.view.Release();
}
