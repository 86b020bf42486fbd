// Which names from the product's data the steps may act on outside the product: the product registry
// key, the services and drivers, and the firewall rule name. The data can be wrong or planted, and the
// uninstaller acts with every right, so each name is checked against what the product owns before it
// steers anything; a refusal is logged and the step goes on without that name.
#include "context/product_ownership.h"

#include <windows.h>

#include <string>

#include "modules/path_module.h"
#include "qvn/core/maker_registry_key.h"
#include "qvn/core/product_ownership.h"
#include "qvn/core/registry_text.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/trace_log.h"

namespace engine {
namespace {

constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";

std::wstring FolderVariable(const wchar_t* name) {
    std::wstring folder;
    return PathModule::GetFolderPath(name, folder, 0) ? folder : std::wstring();
}

std::wstring FileNameVariable(const wchar_t* name) {
    std::wstring file;
    return PathModule::GetFileName(name, file) ? file : std::wstring();
}

// The system's Windows folder, which "\SystemRoot\" and relative driver paths start from.
std::wstring SystemWindowsFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

// What the product's installation owns among the services, from the path module: the product's folders,
// the management agent's folder, and the driver files it keeps in the system's drivers folder.
qvn::ProductImageRules ProductRules() {
    qvn::ProductImageRules rules;
    for (const wchar_t* variable : {L"PRODUCT_PATH", L"PROGRAM_PATH", L"UTIL_FOLDER",
                                    L"REALTIME_WATCH_FOLDER", L"QSM_INSTALL_FOLDER"}) {
        rules.folders.push_back(FolderVariable(variable));
    }
    std::wstring agentFolder;
    if (PathModule::GetFolderPath2(L"PROGRAM_FILES", L"QSM_FOLDER", agentFolder, 0)) {
        rules.folders.push_back(agentFolder);
    }
    const std::wstring system = PathModule::GetPathVariable(L"SYSTEM");
    if (!system.empty()) rules.driversFolder = system + L"\\drivers";
    for (const wchar_t* variable : {L"FILE_RTW_SYS", L"FILE_CONST_SYS", L"FILE_ELAM_SYS"}) {
        rules.driverFileNames.push_back(FileNameVariable(variable));
    }
    rules.agentFileName = FileNameVariable(L"AGENT_SERVICE_FILE");
    rules.agentFolderName = FileNameVariable(L"QSM_FOLDER");
    return rules;
}

}  // namespace

bool IsProductRegistryKey(const std::wstring& key) noexcept {
    try {
        return qvn::IsKeyBelowMakerKey(key, qvn::kMakerRegistryName);
    } catch (...) {
        return false;
    }
}

bool UseProductRegistryKey(const std::wstring& key, const wchar_t* use) noexcept {
    if (key.empty()) return false;
    if (IsProductRegistryKey(key)) return true;
    qvn::TraceLog(L"%ls: the product key %ls does not lie below SOFTWARE\\%ls; it is left alone", use,
                  key.c_str(), qvn::kMakerRegistryName);
    return false;
}

ServiceOwnership ProductServiceOwnership(const StepContext& context, const std::wstring& name) noexcept {
    try {
        if (context.seams.serviceOwnership != nullptr) return context.seams.serviceOwnership(name);
        // A name with a separator would name a key below another service's key, never a service.
        if (name.empty() || name.find_first_of(L"\\/") != std::wstring::npos)
            return ServiceOwnership::kForeign;
        const std::wstring key = kServicesKey + name;
        std::wstring imagePath;
        DWORD type = 0;
        if (!qvn::ReadStringValue(qvn::kMachineRootName, key, L"ImagePath", imagePath, type)) {
            return qvn::KeyExists(qvn::kMachineRootName, key) ? ServiceOwnership::kForeign
                                                              : ServiceOwnership::kNotRegistered;
        }
        return qvn::IsProductServiceImage(imagePath, SystemWindowsFolder(), ProductRules())
                   ? ServiceOwnership::kProduct
                   : ServiceOwnership::kForeign;
    } catch (...) {
        return ServiceOwnership::kForeign;
    }
}

bool UseProductService(const StepContext& context, const std::wstring& name, const wchar_t* use,
                       bool allowUnregistered) noexcept {
    if (name.empty()) return false;
    const ServiceOwnership ownership = ProductServiceOwnership(context, name);
    if (ownership == ServiceOwnership::kProduct) return true;
    if (ownership == ServiceOwnership::kNotRegistered && allowUnregistered) return true;
    qvn::TraceLog(
        ownership == ServiceOwnership::kNotRegistered
            ? L"%ls: no service %ls is registered; the name is left alone"
            : L"%ls: the service %ls is not the product's (its program lies elsewhere); it is left alone",
        use, name.c_str());
    return false;
}

bool UseNetshRuleName(const std::wstring& name, const wchar_t* use) noexcept {
    try {
        if (qvn::IsNetshRuleName(name)) return true;
    } catch (...) {
    }
    qvn::TraceLog(L"%ls: the rule name \"%ls\" is not handed to netsh", use, name.c_str());
    return false;
}

}  // namespace engine
