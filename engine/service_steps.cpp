// The product's services and drivers: the steps that remove them (and register them at install time),
// the boot-time native application and the files in the system folders.
#include "engine/service_steps.h"

#include <atomic>
#include <string>
#include <vector>

#include "cleanup/product_files.h"
#include "context/product_ownership.h"
#include "context/step_line.h"
#include "engine/service_control.h"
#include "modules/elam_control_loader.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "qvn/core/boot_execute.h"
#include "qvn/core/product_type.h"
#include "qvn/core/registry_text.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/checked_write.h"
#include "qvn/win/dll_search.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/unique_handle.h"

using engine::ScriptString;
using engine::StepLine;

namespace engine {
namespace {

constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";
constexpr wchar_t kLegacyEnumKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_";

std::wstring BootExecuteKey(const StepContext& context) {
    const wchar_t* key = context.seams.bootExecuteKey;
    return key != nullptr ? key : kSessionManagerKey;
}

// The filter manager's unload, found at run time in the system folder: fltlib.dll is not there on every
// system, and the 32-bit tool chain has no import library for it.
HRESULT CallFilterUnload(const StepContext& context, const std::wstring& name) noexcept {
    if (const auto unload = context.seams.filterUnload; unload != nullptr) return unload(name.c_str());
    const qvn::UniqueLibrary library{qvn::LoadSystemLibrary(L"fltlib.dll")};
    if (!library) return HRESULT_FROM_WIN32(GetLastError());
    using Unload = HRESULT(WINAPI*)(LPCWSTR);
    const auto unload =
        reinterpret_cast<Unload>(reinterpret_cast<void*>(GetProcAddress(library.get(), "FilterUnload")));
    if (unload == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return unload(name.c_str());
}

// Deletes a file that exists and is not a folder, through a handle; what cannot be deleted now stays.
void DeleteExistingFile(const std::wstring& path) noexcept {
    if (!path.empty() && qvn::FileRemovalTool::IsPresentFile(path))
        (void)qvn::FileRemovalTool().DeleteFileNow(path);
}

// Copies a source file that exists and is not a folder, replacing the target; neither is reached through
// a link, and a target with a second name elsewhere is written anew.
void CopyExistingFile(const std::wstring& source, const std::wstring& target) noexcept {
    if (source.empty() || target.empty()) return;
    if (qvn::FileRemovalTool::IsPresentFile(source)) {
        (void)qvn::CopyFileChecked(source, target);
    }
}

// Takes the key over for the administrators and deletes it with everything below it. A key that could
// not be deleted gets its security back; a missing key is left alone and nothing above it changes.
void TakeOverAndDeleteKey(const std::wstring& key) noexcept {
    qvn::SavedKeySecurityList saved;
    qvn::TakeOverKey(qvn::kMachineRootName, key, saved, qvn::kTrusteeAll);
    qvn::DeleteKey(qvn::kMachineRootName, key, true);
    qvn::RestoreKeySecurity(saved);
}

}  // namespace

}  // namespace engine

namespace engine {

void DeleteBootExecute(engine::StepContext& context) noexcept {
    RunStep(context, L"DeleteBootExecute", [&] {
        const std::wstring key = engine::BootExecuteKey(context);
        std::wstring text;
        DWORD type = 0;
        if (!qvn::ReadStringValue(qvn::kMachineRootName, key, L"BootExecute", text, type)) return;
        std::wstring fileName;
        if (!PathModule::GetFileName(L"NATIVE_APPLICATION", fileName) || fileName.empty()) return;
        if (text.empty() || type != REG_MULTI_SZ) return;
        // A list that would be left empty is kept as it is: the system's own check at start-up lives in
        // the same list, and an empty value is never written over it.
        std::wstring kept;
        if (qvn::RemoveBootExecuteEntries(text, fileName, kept)) {
            qvn::WriteStringValue(qvn::kMachineRootName, key, L"BootExecute", kept, REG_MULTI_SZ);
        }
    });
}

void UnloadRealtimeDriver(engine::StepContext& context) noexcept {
    RunStep(context, L"UnloadRealtimeDriver", [&] {
        const std::wstring name = ScriptString(context, L"RealTimeSrv", L"REALTIME_DRV_NAME");
        // The filter is unloaded by name: only the product's own driver is named to the filter manager.
        if (!engine::UseProductService(context, name, L"FilterUnload")) return;
        const HRESULT result = engine::CallFilterUnload(context, name);
        StepLine(L"FilterUnload : %ls [%ls]", name.c_str(), SUCCEEDED(result) ? L"Success" : L"Fail");
    });
}

std::uint32_t ServiceRemove(engine::StepContext& context, const std::wstring& name) noexcept {
    NoteStep(context, L"ServiceRemove");
    return ::ServiceRemove(name);
}

void RemoveSafeBoot(engine::StepContext& context, const std::wstring& name) noexcept {
    NoteStep(context, L"RemoveSafeBoot");
    Service service;
    service.RemoveSafeBoot(name);
}

void UninstallDriver(engine::StepContext& context) noexcept {
    NoteStep(context, L"UninstallDriver");
    static constexpr const wchar_t* kDriverKeys[] = {
        L"REALTIME_DRV_NAME", L"FIREWALL_DRV_NAME",    L"FIREWALLN_DRV_NAME", L"FIREWALLNMP_DRV_NAME",
        L"PROCESS_DRV_NAME",  L"FIREWALLWFP_DRV_NAME", L"CONSTANT_DRV_NAME",  L"REALTIME_TEMP_DRV_NAME"};
    for (const wchar_t* scriptKey : kDriverKeys) {
        try {
            const std::wstring name = ScriptString(context, L"RealTimeSrv", scriptKey);
            // The driver's keys are taken over and deleted: only a driver whose file is the product's.
            // Its key under Enum\Root follows the same verdict, made while the service key still exists.
            if (!engine::UseProductService(context, name, L"UninstallDriver")) continue;
            const std::wstring serviceKey = engine::kServicesKey + name;
            engine::TakeOverAndDeleteKey(serviceKey);
            StepLine(L"UninstallDriver : %ls", serviceKey.c_str());
            engine::TakeOverAndDeleteKey(engine::kLegacyEnumKey + name);
        } catch (...) {
        }
    }

    // The early-launch driver goes through its own control library.
    try {
        std::wstring controlLibrary;
        if (PathModule::GetFilePath(L"REALTIME_WATCH_FOLDER", L"FILE_ELAM_CONTROL", controlLibrary, 1) &&
            qvn::FileRemovalTool::IsPresentFile(controlLibrary)) {
            ElamControlLoader loader;
            if (drl::ElamControlInterface* elam = loader.Load(controlLibrary); elam != nullptr)
                elam->Uninstall();
            loader.Unload();
        }
    } catch (...) {
    }
}

void RemoveSystem32Files(engine::StepContext& context, int create) noexcept {
    RunStep(context, create != 0 ? L"RemoveSystem32Files(1)" : L"RemoveSystem32Files(0)", [&] {
        const std::wstring systemFolder = PathModule::GetPathVariable(L"SYSTEM");
        const std::wstring driversFolder =
            systemFolder.empty() ? std::wstring() : systemFolder + L"\\drivers\\";
        auto driversFile = [&](const wchar_t* variable) {
            std::wstring name;
            if (driversFolder.empty() || !PathModule::GetFileName(variable, name) || name.empty()) {
                return std::wstring();
            }
            return driversFolder + name;
        };
        auto watchFile = [](const wchar_t* variable) {
            std::wstring path;
            return PathModule::GetFilePath(L"REALTIME_WATCH_FOLDER", variable, path, 1) ? path
                                                                                        : std::wstring();
        };
        std::wstring nativeApplication;
        if (!PathModule::GetFilePath(L"SYSTEM", L"NATIVE_APPLICATION", nativeApplication, 1)) {
            nativeApplication.clear();
        }
        const std::wstring systemDll =
            systemFolder.empty() ? std::wstring() : systemFolder + L"\\qvint32.dll";

        if (create != 0) {
            engine::CopyExistingFile(watchFile(L"NATIVE_APPLICATION"), nativeApplication);
            for (const wchar_t* variable : {L"FILE_RTW_SYS", L"FILE_CONST_SYS", L"FILE_ELAM_SYS"}) {
                engine::CopyExistingFile(watchFile(variable), driversFile(variable));
            }
            std::wstring productFolder;
            if (PathModule::GetFolderPath(L"PRODUCT_PATH", productFolder, 1) && !productFolder.empty()) {
                engine::CopyExistingFile(productFolder + L"\\qvint32.dll", systemDll);
            }
            return;
        }

        engine::DeleteExistingFile(nativeApplication);
        if (systemFolder.empty()) return;
        for (const wchar_t* variable :
             {L"FILE_RTW_SYS", L"FILE_CONST_SYS", L"FILE_RTW_DAT", L"FILE_RTW_DAT2", L"FILE_ELAM_SYS"}) {
            engine::DeleteExistingFile(driversFile(variable));
        }
        engine::DeleteExistingFile(systemDll);
    });
}

void RegisterProductServices(engine::StepContext& context) noexcept {
    NoteStep(context, L"RegisterProductServices");
    struct ProductService {
        const wchar_t* section;
        const wchar_t* nameKey;
        const wchar_t* descriptionId;
        const wchar_t* displayNameId;
        const wchar_t* imageVariable;
        bool safeBoot;
    };
    static constexpr ProductService kServices[] = {
        {L"UpdateSrv", L"UPDATE_SERVICE_NAME", L"IDS_UPDATE_SERVICE_DESC", L"IDS_UPDATE_SERVICE_NAME",
         L"UPDATE_SERVICE_FILE", true},
        {L"RealTimeSrv", L"REALTIME_SRV_REGIST_NAME", L"IDS_REALTIME_SERVICE_DESC",
         L"IDS_REALTIME_SERVICE_NAME", L"REALTIME_SERVICE_EXE", false},
    };
    for (const ProductService& item : kServices) {
        try {
            const std::wstring name = ScriptString(context, item.section, item.nameKey);
            std::wstring imagePath;
            if (name.empty() || !PathModule::GetFilePath(L"PRODUCT_PATH", item.imageVariable, imagePath, 1) ||
                imagePath.empty()) {
                continue;
            }
            // Registering sets the access of a service that already exists: never someone else's.
            if (!engine::UseProductService(context, name, L"RegisterProductServices", true)) continue;
            Service service;
            // A text the string module does not have is its identifier, so the service is still registered.
            StringModule::GetText(item.descriptionId, service.description);
            StringModule::GetText(item.displayNameId, service.displayName);
            service.Create(name, imagePath);
            if (item.safeBoot) service.AddSafeBoot(name);
        } catch (...) {
        }
    }
}

namespace {

// Moves a relocated agent's data into the agent's data folder below the common application data. An
// earlier agent kept its data beside its program, in a folder of the data folder's name inside its own
// folder: that folder goes to the data folder before the agent's folder moves, and the rest of it is
// removed. Nothing outside the folder already recognised as the agent's is ever taken.
void RelocateAgentData(const std::wstring& oldAgentFolder) noexcept {
    try {
        std::wstring dataFolder;
        if (!PathModule::GetFolderPath2(L"COMMON_APPDATA", L"APP_QSM_FOLDER", dataFolder, 0) ||
            dataFolder.empty())
            return;
        const std::size_t slash = dataFolder.find_last_of(L'\\');
        const std::wstring dataName = slash == std::wstring::npos ? dataFolder : dataFolder.substr(slash + 1);
        if (dataName.empty()) return;
        const std::wstring oldData = oldAgentFolder + L"\\" + dataName;
        bool isFolder = false;
        if (!qvn::FileRemovalTool::PathExists(oldData, &isFolder) || !isFolder) return;
        // The move gives up each file only once it is copied, and the folder once it is empty: what stays
        // is what could not be moved.
        cleanup::CopyFolderTree(oldData, dataFolder, true);
    } catch (...) {
    }
}

// Brings an existing registration of the agent service up to date with the agent's folder under the
// program files. Non-zero when a registration was found and moved or rewritten, so that no new service
// is made for it.
std::uint32_t RelocateAgentService(const std::wstring& name) noexcept {
    try {
        const std::wstring key = engine::kServicesKey + name;
        std::wstring imagePath;
        DWORD type = 0;
        if (!qvn::ReadStringValue(qvn::kMachineRootName, key, L"ImagePath", imagePath, type))
            imagePath.clear();
        std::wstring unquoted;
        for (wchar_t c : imagePath) {
            if (c != L'"') unquoted += c;
        }
        const bool registered = !unquoted.empty();
        std::wstring newFolder;
        if (!PathModule::GetFolderPath2(L"PROGRAM_FILES", L"QSM_FOLDER", newFolder, 0) || newFolder.empty()) {
            return 0;
        }
        std::wstring agentFile;
        if (!PathModule::GetFileName(L"AGENT_SERVICE_FILE", agentFile) || agentFile.empty()) return 0;
        const std::wstring newImage = newFolder + L"\\" + agentFile;

        bool isFolder = false;
        if (registered && !qvn::FileRemovalTool::PathExists(unquoted, &isFolder)) {
            // The registered program is gone: the registration is pointed at the agent's new place.
            qvn::WriteStringValue(qvn::kMachineRootName, key, L"ImagePath", L"\"" + newImage + L"\"", REG_SZ);
            return 1;
        }
        if (!registered || isFolder) return 0;
        const std::size_t slash = unquoted.find_last_of(L'\\');
        if (slash == std::wstring::npos) return 0;
        const std::wstring oldFolder = unquoted.substr(0, slash);
        if (_wcsicmp(oldFolder.c_str(), newFolder.c_str()) == 0) return 0;

        // The registry names the folder to move and then delete, and the uninstaller runs with every
        // right: only a folder that is recognisably the agent's (its name and its program) is touched.
        std::wstring folderName;
        PathModule::GetFileName(L"QSM_FOLDER", folderName);
        const std::size_t oldSlash = oldFolder.find_last_of(L'\\');
        const std::wstring oldFolderName =
            oldSlash == std::wstring::npos ? oldFolder : oldFolder.substr(oldSlash + 1);
        if (folderName.empty() || !qvn::EqualsIgnoreAsciiCase(oldFolderName, folderName) ||
            !qvn::EqualsIgnoreAsciiCase(unquoted.substr(slash + 1), agentFile)) {
            return 0;
        }
        RelocateAgentData(oldFolder);
        cleanup::CopyFolderTree(oldFolder, newFolder, true);
        // The move gives up each file only once it is copied, and the folder once it is empty: what is left
        // of the old folder is what could not be moved, and it stays. Its parents go while they are empty.
        cleanup::RemoveEmptyParentFolders(qvn::FileRemovalTool::PathExists(oldFolder, &isFolder) ? unquoted
                                                                                                 : oldFolder);
        qvn::WriteStringValue(qvn::kMachineRootName, key, L"ImagePath", L"\"" + newImage + L"\"", REG_SZ);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // namespace

void AdjustAgentService(engine::StepContext& context) noexcept {
    RunStep(context, L"AdjustAgentService", [&] {
        const std::wstring name = ScriptString(context, L"AgentSrv", L"AGENT_SERVICE_NAME");
        // The agent's name comes from data: a service of that name is stopped, removed or registered
        // only when it is the product's (or there is none yet), never when it is someone else's.
        const bool productAgent = engine::UseProductService(context, name, L"AdjustAgentService", true);
        // The product's own protection would keep the administrators from stopping the agent.
        bool protectionLifted = false;
        if (productAgent) {
            ServiceLiftStopProtection(name, &protectionLifted);
            ServiceStop(name, 30000);
        }

        if (!qvn::IsManagedInstallation(context.productType)) {
            // An installation without management keeps no agent from an earlier managed one.
            if (productAgent && ::ServiceRemove(name) != 0) {
                std::wstring userConfig;
                if (PathModule::GetFilePath2(L"COMMON_APPDATA", L"APPCONFIG_FOLDER", L"CONFIG_USER_FILE",
                                             userConfig, 0) &&
                    !userConfig.empty()) {
                    (void)qvn::FileRemovalTool().DeleteFileNow(userConfig);
                }
            }
            cleanup::DeleteAgentSrvFile(context);
            return;
        }

        // The managed installations keep their agent: it keeps its protection too.
        if (protectionLifted) ServiceProtectFromStop(name);
        std::wstring installFolder;
        if (!PathModule::GetFolderPath(L"QSM_INSTALL_FOLDER", installFolder, 0) || installFolder.empty())
            return;
        const std::uint32_t relocated = productAgent ? RelocateAgentService(name) : 0;
        std::wstring agentFolder;
        if (PathModule::GetFolderPath2(L"PROGRAM_FILES", L"QSM_FOLDER", agentFolder, 1) &&
            !agentFolder.empty()) {
            cleanup::CopyFolderTree(installFolder, agentFolder, true);
        }
        if (relocated != 0 || !productAgent) return;

        Service service;
        StringModule::GetText(L"IDS_AGENT_SERVICE_DESC", service.description);
        StringModule::GetText(L"IDS_AGENT_SERVICE_NAME", service.displayName);
        std::wstring agentImage;
        if (PathModule::GetFilePath2(L"PROGRAM_FILES", L"QSM_FOLDER", L"AGENT_SERVICE_FILE", agentImage, 1) &&
            !agentImage.empty()) {
            service.Create(name, agentImage);
        }
    });
}

}  // namespace engine
