// The product's hooks into the Windows shell and browser: the Explorer context-menu handler (an
// in-process COM server, the path module's "CONTEXT_MENU_MODULE"), the file-type association of the
// product's own extension, and the browser-emulation values that make the embedded browser control of
// three product programs render in the installed Internet Explorer's standards mode. The install
// preparation sets them up; the removal withdraws them. The association is withdrawn only while it is
// still exactly what the install made: a class key that someone changed since then is left and logged.
//
// Every registry failure is passed over and the next key or value is processed; nothing is reported to
// the caller, and only the association's refusals and the association a removal leaves are logged.
#include "cleanup/shell_integration.h"

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "context/step_line.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "qvn/core/product_ownership.h"
#include "qvn/core/registry_text.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/dll_search.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/guid_text.h"
#include "qvn/win/nt_file.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/signature_reader.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/unique_handle.h"

namespace {

constexpr wchar_t kHandlerKey[] = L"*\\shellex\\ContextMenuHandlers\\Qelvo2_Free";
constexpr wchar_t kHandlerResourceKey[] = L"*\\shellex\\ContextMenuHandlers\\Qelvo2_Free\\Resource";

// The keys of the product's earlier context-menu handlers, removed in this order when a new version is
// installed.
constexpr const wchar_t* kEarlierHandlerKeys[] = {
    L"*\\shellex\\ContextMenuHandlers\\Qelvo",
    L"Qelvo.Ctm",
    L"Qelvo.Ctm1",
    L"CLSID\\{22C7B543-DCDE-48F6-A226-524D67C4428D}",
    L"Folder\\ShellEx\\ContextMenuHandlers\\Qelvo",
    L"*\\shellex\\ContextMenuHandlers\\Qelvo2",
    L"Qelvo2.Ctm",
    L"Qelvo2.Ctm1",
    L"CLSID\\{740DA071-B692-47CE-8388-57A991F9821A}",
    L"Folder\\ShellEx\\ContextMenuHandlers\\Qelvo2",
};

constexpr wchar_t kFileExtsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.";
// What the association writes: the extension's files run as programs, and are served as programs.
constexpr wchar_t kAssociatedClass[] = L"exefile";
constexpr wchar_t kContentTypeValue[] = L"Content Type";
constexpr wchar_t kAssociatedContentType[] = L"application/x-msdownload";
constexpr wchar_t kPersistentHandlerKey[] = L"\\PersistentHandler";
// The system's persistent handler that gives a file type no indexing filter.
constexpr wchar_t kNullPersistentHandler[] = L"{098f2470-bae0-11cd-b579-08002b30bfeb}";

constexpr wchar_t kInternetExplorerKey[] = L"SOFTWARE\\Microsoft\\Internet Explorer";
constexpr wchar_t kBrowserEmulationKey[] =
    L"SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
// The programs whose browser control renders in the installed version's mode, in the order they are set
// and deleted.
constexpr const wchar_t* kEmulatedPrograms[] = {L"POPUP_FILE", L"RSCAN_FILE", L"MAIN_FILE"};

// The buffers of the folder queries and of the registration command line, in characters.
constexpr DWORD kFolderBuffer = 512;
constexpr std::size_t kCommandLineBuffer = 512;

// LoadLibraryExW results of 32 and below are error codes of the old loader.
constexpr std::uintptr_t kLowestModuleHandle = 32;

// The machine's own class registrations: the classes root merges in each user's classes, which the user
// may write, and what the removal deletes must be the machine's.
constexpr wchar_t kMachineClasses[] = L"SOFTWARE\\Classes\\";

// The class that the machine's handler key names, when it names one; empty otherwise.
std::wstring HandlerClassId() {
    std::wstring text;
    DWORD type = 0;
    GUID classId{};
    if (!qvn::ReadStringValue(qvn::kMachineRootName, std::wstring(kMachineClasses) + kHandlerKey, L"", text,
                              type) ||
        type != REG_SZ || text.size() != 38 || !qvn::ParseGuid(text.c_str(), classId)) {
        return std::wstring();
    }
    return text;
}

// Deletes the machine's registration of the class when its in-process server is the product's module:
// a module that could not unregister itself (missing, not the maker's, failing) leaves it naming a file
// that the removal deletes. A class that names any other server is not the product's and stays.
void DeleteClassLeftByTheModule(const std::wstring& classId, const std::wstring& modulePath) {
    if (classId.empty()) return;
    const std::wstring classKey = std::wstring(kMachineClasses) + L"CLSID\\" + classId;
    std::wstring server;
    DWORD type = 0;
    if (!qvn::ReadStringValue(qvn::kMachineRootName, classKey + L"\\InprocServer32", L"", server, type) ||
        type != REG_SZ || !qvn::SamePath(server, modulePath)) {
        return;
    }
    if (qvn::DeleteKey(qvn::kMachineRootName, classKey, true)) {
        qvn::TraceLog(L"UnregisterContextMenu: the module left its class %ls registered; deleted",
                      classId.c_str());
    }
}

// The context-menu module's full path; false when the path module cannot name it.
bool ContextMenuModule(std::wstring& path) {
    return PathModule::GetFilePath(L"PRODUCT_PATH", L"CONTEXT_MENU_MODULE", path, 1) && !path.empty();
}

// The system folder in a buffer of the given size; empty when it does not fit.
std::wstring SystemFolder() {
    wchar_t buffer[kFolderBuffer] = {};
    const UINT length = GetSystemDirectoryW(buffer, kFolderBuffer);
    if (length == 0 || length >= kFolderBuffer) return std::wstring();
    return std::wstring(buffer, length);
}

// The last resort of a registration: "regsvr32.exe" of the system folder, started hidden and not waited
// for. The module path is quoted, so a path with a quotation mark of its own could end the quoting and
// hand regsvr32 other switches or files: such a path is never started, nor a command line that does not
// fit the buffer (a cut one would name another file).
void StartRegsvr32(const engine::StepContext& context, const std::wstring& systemFolder,
                   const std::wstring& modulePath, int registerFlag) {
    if (systemFolder.empty() || modulePath.find(L'"') != std::wstring::npos) return;
    std::wstring commandLine = systemFolder;
    commandLine += registerFlag != 0 ? L"\\regsvr32.exe /s" : L"\\regsvr32.exe /s /u";
    commandLine += L" \"";
    commandLine += modulePath;
    commandLine += L"\"";
    if (commandLine.size() >= kCommandLineBuffer) return;
    const std::string ansi = qvn::WideToAnsi(commandLine);
    if (ansi.empty()) return;
    if (const auto starter = context.seams.programStarter; starter != nullptr) {
        starter(ansi.c_str(), SW_HIDE);
        return;
    }
    WinExec(ansi.c_str(), SW_HIDE);
}

// Internet Explorer's major version: the text before the first full stop of "svcVersion", or of
// "Version" when that is not a non-empty string value. 0 when neither is.
int InternetExplorerMajorVersion(const engine::StepContext& context) {
    const wchar_t* seam = context.seams.internetExplorerKey;
    const std::wstring key = seam != nullptr ? seam : kInternetExplorerKey;
    for (const wchar_t* name : {L"svcVersion", L"Version"}) {
        std::wstring text;
        DWORD type = 0;
        if (!qvn::ReadStringValue(qvn::kMachineRootName, key, name, text, type) || type != REG_SZ ||
            text.empty()) {
            continue;
        }
        return _wtoi(text.substr(0, text.find(L'.')).c_str());
    }
    return 0;
}

// The browser-emulation data for a major version; 0 for versions before 8, which get none.
DWORD BrowserEmulationData(int majorVersion) {
    if (majorVersion < 8) return 0;
    if (majorVersion == 8) return 8888;
    if (majorVersion == 9) return 9999;
    if (majorVersion == 10) return 10001;
    return 11001;
}

// The value name of a program: its bare file name. An empty name would address the key's default value,
// so a program the path module cannot name is passed over.
std::wstring EmulatedProgramName(const wchar_t* variable) {
    std::wstring name;
    if (!PathModule::GetFileName(variable, name)) return std::wstring();
    return name;
}

// The product's extension without its full stop; empty when the script data names none, or names one
// that is not the product's own to associate (the refusal is logged).
std::wstring ProductExtension(const engine::StepContext& context, const wchar_t* use) {
    std::wstring extension = engine::ScriptString(context, L"CommonData", L"EXT_NAME");
    if (extension.empty()) return std::wstring();
    if (!qvn::IsProductExtensionName(extension)) {
        qvn::TraceLog(L"%ls: the extension \"%ls\" is not one the product may associate; it is left alone",
                      use, extension.c_str());
        return std::wstring();
    }
    return extension;
}

// The numbers of values and sub-keys of a key; false when it cannot be opened or asked.
bool CountKeyEntries(const wchar_t* rootName, const std::wstring& subKey, DWORD& values, DWORD& subKeys) {
    qvn::UniqueHKey key;
    if (RegOpenKeyExW(qvn::RootKeyFromName(rootName), subKey.c_str(), 0, KEY_QUERY_VALUE, key.Put()) !=
        ERROR_SUCCESS) {
        return false;
    }
    return RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Whether a key holds exactly the given string values (REG_SZ) and the given number of sub-keys.
bool HoldsExactly(const std::wstring& subKey,
                  std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> texts, DWORD subKeys) {
    DWORD valueCount = 0;
    DWORD subKeyCount = 0;
    if (!CountKeyEntries(qvn::kClassesRootName, subKey, valueCount, subKeyCount)) return false;
    if (valueCount != texts.size() || subKeyCount != subKeys) return false;
    for (const auto& [name, expected] : texts) {
        std::wstring text;
        DWORD type = 0;
        if (!qvn::ReadStringValue(qvn::kClassesRootName, subKey, name, text, type) || type != REG_SZ ||
            text != expected) {
            return false;
        }
    }
    return true;
}

// Whether the extension's class key is still exactly what the association makes: the program class and
// its content type, and nothing else but the null persistent handler.
bool IsAssociationAsMade(const std::wstring& classKey) {
    const std::wstring handler = classKey + kPersistentHandlerKey;
    const bool hasHandler = qvn::KeyExists(qvn::kClassesRootName, handler);
    if (!HoldsExactly(classKey, {{L"", kAssociatedClass}, {kContentTypeValue, kAssociatedContentType}},
                      hasHandler ? 1 : 0)) {
        return false;
    }
    return !hasHandler || HoldsExactly(handler, {{L"", kNullPersistentHandler}}, 0);
}

// The module's entry runs inside this elevated process, and regsvr32 would run it elevated too: only a
// module on disk that carries the maker's signature is registered or unregistered, by any of the ways.
bool IsRegistrableModule(const std::wstring& modulePath) {
    if (!qvn::FileRemovalTool::IsPresentFile(modulePath)) return false;
    if (qvn::IsSignedByProductSigner(modulePath)) return true;
    qvn::TraceLog(L"RegisterComServer: %ls is not signed by the product's maker; not registered",
                  modulePath.c_str());
    return false;
}

// One in-process attempt on a module that passed IsRegistrableModule.
bool CallCheckedRegistrationEntry(const std::wstring& modulePath, int registerFlag) noexcept {
    if (FAILED(OleInitialize(nullptr))) return false;
    bool succeeded = false;
    {
        qvn::UniqueLibrary module{qvn::LoadModuleByFullPath(modulePath)};
        if (reinterpret_cast<std::uintptr_t>(module.get()) > kLowestModuleHandle) {
            using Entry = HRESULT(STDAPICALLTYPE*)();
            const auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(
                module.get(), registerFlag != 0 ? "DllRegisterServer" : "DllUnregisterServer")));
            succeeded = entry != nullptr && SUCCEEDED(entry());
        }
    }
    OleUninitialize();
    return succeeded;
}

}  // namespace

namespace cleanup {

bool CallRegistrationEntry(const std::wstring& modulePath, int registerFlag) noexcept {
    try {
        return IsRegistrableModule(modulePath) && CallCheckedRegistrationEntry(modulePath, registerFlag);
    } catch (...) {
        return false;
    }
}

void RegisterComServer(engine::StepContext& context, const std::wstring& modulePath,
                       int registerFlag) noexcept {
    try {
        // A module that is not on disk has nothing to register or unregister, not even for regsvr32; nor
        // has one without the maker's signature.
        if (!IsRegistrableModule(modulePath)) return;
        if (CallCheckedRegistrationEntry(modulePath, registerFlag)) return;

        // The module may need libraries of the system folder that the loader finds only from there. The
        // current folder is changed only when it can be put back.
        const std::wstring systemFolder = SystemFolder();
        wchar_t savedFolder[kFolderBuffer] = {};
        const DWORD savedLength = GetCurrentDirectoryW(kFolderBuffer, savedFolder);
        if (!systemFolder.empty() && savedLength != 0 && savedLength < kFolderBuffer &&
            SetCurrentDirectoryW(systemFolder.c_str())) {
            const bool succeeded = CallCheckedRegistrationEntry(modulePath, registerFlag);
            SetCurrentDirectoryW(savedFolder);
            if (succeeded) return;
        }

        StartRegsvr32(context, systemFolder, modulePath, registerFlag);
    } catch (...) {
        // Only a failed allocation gets here; the module stays as it was.
    }
}

void UnregisterContextMenu(engine::StepContext& context) noexcept {
    NoteStep(context, L"UnregisterContextMenu");
    try {
        std::wstring modulePath;
        if (ContextMenuModule(modulePath)) {
            const std::wstring classId = HandlerClassId();
            RegisterComServer(context, modulePath, 0);
            DeleteClassLeftByTheModule(classId, modulePath);
        }
    } catch (...) {
    }
    // The handler key goes even when the module could not be found or unregistered: without it Explorer
    // no longer asks for the class.
    qvn::DeleteKey(qvn::kClassesRootName, kHandlerKey, true);
}

void RegisterContextMenu(engine::StepContext& context) noexcept {
    NoteStep(context, L"RegisterContextMenu");
    try {
        std::wstring modulePath;
        if (ContextMenuModule(modulePath)) {
            RegisterComServer(context, modulePath, 1);
            // A restart-time deletion left by an earlier removal must not take the new module.
            qvn::FileRemovalTool().CancelScheduledDelete(modulePath, false);
        }

        std::wstring menuText;
        if (StringModule::GetText(L"IDS_CONTEXTMENU_SCAN", menuText)) {
            qvn::WriteStringValue(qvn::kClassesRootName, kHandlerResourceKey, L"ScanMenuText", menuText,
                                  REG_SZ);
        }
    } catch (...) {
        // Only a failed allocation gets here; the earlier handlers are still removed below.
    }
    for (const wchar_t* key : kEarlierHandlerKeys) {
        if (qvn::KeyExists(qvn::kClassesRootName, key)) qvn::DeleteKey(qvn::kClassesRootName, key, true);
    }
}

void AssociateExtension(engine::StepContext& context) noexcept {
    NoteStep(context, L"AssociateExtension");
    try {
        const std::wstring extension = ProductExtension(context, L"AssociateExtension");
        if (extension.empty()) return;
        const std::wstring classKey = L"." + extension;

        qvn::DeleteKey(qvn::kClassesRootName, extension + L"file", true);
        qvn::DeleteKey(qvn::kClassesRootName, extension + L"_auto_file", true);

        // A program the user chose for the extension would take its files over: that choice goes, and the
        // class key is made again below.
        const std::wstring userChoice = kFileExtsKey + extension;
        if (qvn::KeyExists(qvn::kUserRootName, userChoice) &&
            qvn::DeleteKey(qvn::kUserRootName, userChoice, true)) {
            qvn::DeleteKey(qvn::kClassesRootName, classKey, true);
        }

        if (!qvn::KeyExists(qvn::kClassesRootName, classKey)) {
            qvn::WriteStringValue(qvn::kClassesRootName, classKey, L"", kAssociatedClass, REG_SZ);
            qvn::WriteStringValue(qvn::kClassesRootName, classKey, kContentTypeValue, kAssociatedContentType,
                                  REG_SZ);
        }
        const std::wstring persistentHandler = classKey + kPersistentHandlerKey;
        if (!qvn::KeyExists(qvn::kClassesRootName, persistentHandler)) {
            qvn::WriteStringValue(qvn::kClassesRootName, persistentHandler, L"", kNullPersistentHandler,
                                  REG_SZ);
        }
    } catch (...) {
        // Only a failed allocation gets here; the association is left as far as it got.
    }
}

void DisassociateExtension(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; the association stays.
    RunStep(context, L"DisassociateExtension", [&] {
        const std::wstring extension = ProductExtension(context, L"DisassociateExtension");
        if (extension.empty()) return;
        const std::wstring classKey = L"." + extension;
        if (!qvn::KeyExists(qvn::kClassesRootName, classKey)) return;
        // Left as it is, the association would let a file of the extension run as a program after the
        // product is gone. A key that differs from what the association makes belongs to whoever changed
        // it since (another program, the user, the administrator), and stays.
        if (!IsAssociationAsMade(classKey)) {
            qvn::TraceLog(
                L"DisassociateExtension: HKCR\\%ls was changed after the install; it is left as it is",
                classKey.c_str());
            return;
        }
        if (!qvn::DeleteKey(qvn::kClassesRootName, classKey, true)) {
            qvn::TraceLog(L"DisassociateExtension: HKCR\\%ls could not be deleted", classKey.c_str());
        }
    });
}

void SetBrowserEmulation(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; the values written so far stay.
    RunStep(context, L"SetBrowserEmulation", [&] {
        const DWORD data = BrowserEmulationData(InternetExplorerMajorVersion(context));
        if (data == 0) return;
        for (const wchar_t* variable : kEmulatedPrograms) {
            const std::wstring program = EmulatedProgramName(variable);
            if (program.empty()) continue;
            DWORD current = 0;
            if (qvn::ReadDwordValue(qvn::kMachineRootName, kBrowserEmulationKey, program, current) &&
                current == data) {
                continue;
            }
            qvn::WriteDwordValue(qvn::kMachineRootName, kBrowserEmulationKey, program, data);
        }
    });
}

void DeleteBrowserEmulation(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; the values not reached stay.
    RunStep(context, L"DeleteBrowserEmulation", [&] {
        PathModule::BindIfLoaded();
        for (const wchar_t* variable : kEmulatedPrograms) {
            const std::wstring program = EmulatedProgramName(variable);
            if (program.empty()) continue;
            if (qvn::ValueExists(qvn::kMachineRootName, kBrowserEmulationKey, program)) {
                qvn::DeleteValue(qvn::kMachineRootName, kBrowserEmulationKey, program);
            }
        }
    });
}

}  // namespace cleanup
