#include "testkit/installer/install_steps.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qvn/core/script_map.h"
#include "qvn/win/existing_file.h"
#include "testkit/common/name_value_lines.h"
#include "testkit/common/script_source_file.h"
#include "testkit/common/testkit_folder.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"

namespace setup {
namespace {

using qvn::UniqueScHandle;

// Where each built piece of the stand-in product lies below the build tree.
constexpr wchar_t kUninstallerSource[] = L"app\\unins000.exe";
constexpr wchar_t kPathModuleFolder[] = L"testkit\\modules\\ptl\\full\\";
constexpr wchar_t kScriptModuleFolder[] = L"testkit\\modules\\script\\shared\\";
constexpr wchar_t kConfigModuleSource[] = L"testkit\\modules\\config\\full\\qvconfig.qvm";
constexpr wchar_t kProcessMonitorSource[] = L"testkit\\modules\\pm\\qvpm.qvm";
constexpr wchar_t kConnectionModuleSource[] = L"testkit\\modules\\conn\\qvconn.qvm";
constexpr wchar_t kVersionModuleSource[] = L"testkit\\modules\\version\\qvversion.qvm";
constexpr wchar_t kReportModuleSource[] = L"testkit\\modules\\kt\\qvkt.qvm";
constexpr wchar_t kStringModuleFolder[] = L"testkit\\modules\\string\\";
constexpr wchar_t kSkinModuleFolder[] = L"testkit\\modules\\skin\\";
constexpr wchar_t kContextMenuModuleSource[] = L"testkit\\modules\\shellext\\qvshellext.dll";
constexpr wchar_t kSecurityCenterModuleSource[] = L"testkit\\modules\\wsc\\qvwsc140.qvm";
constexpr wchar_t kFirewallModuleSource[] = L"testkit\\modules\\fwctl\\qvfwctl.qvm";
constexpr wchar_t kElamControlSource[] = L"testkit\\modules\\elam\\qvelamctl.dll";
constexpr wchar_t kProgramsFolder[] = L"testkit\\programs\\product\\";
constexpr wchar_t kIconSource[] = L"testkit\\installer\\payload\\Qelvo.ico";
constexpr wchar_t kRemovalToolSource[] = L"testkit\\removal_tool\\RmQelvo_x64.exe";

// The product's programs in its folder: resident programs, one-shot commands and service programs.
constexpr const wchar_t* kProductPrograms[] = {
    L"QvTray.exe",   L"Qelvo.exe",   L"QvScan.exe",  L"QvLocalHost.exe", L"QvConHost.exe",
    L"QvLaunch.exe", L"QvRScan.exe", L"QvRunSc.exe", L"QvUpdate.exe",    L"QvPatch.exe",
    L"QvUpdSvc.exe", L"QvRtSvc.exe", L"QvWsSvc.exe"};
constexpr wchar_t kTrayProgram[] = L"QvTray.exe";
// The path table's name for the uninstaller's file.
constexpr wchar_t kUninstallerVariable[] = L"UNINSTALL_FILE";
// What the product's own installer leaves in the product folder: its uninstaller under its default name,
// and the updater that ran the installation. The uninstaller's "/install" deletes both; here they are
// copies of the uninstaller and of the product's update program.
constexpr wchar_t kInstallerUninstaller[] = L"unins000.exe";
constexpr wchar_t kInstallerUpdater[] = L"QVUpdater.exe";
constexpr wchar_t kUpdateProgram[] = L"QvUpdate.exe";
constexpr wchar_t kAgentProgram[] = L"QsmAgent.exe";

// The files that "/install" copies into the system folders: their sources in the real-time watch folder
// (the file names of NATIVE_APPLICATION, FILE_RTW_SYS, FILE_CONST_SYS and FILE_ELAM_SYS in ptl.dat) and in
// the product folder.
constexpr const wchar_t* kRealtimeWatchSystemFiles[] = {L"qvnative.exe", L"qvrtw.sys", L"qvconst.sys",
                                                        L"qvelam.sys"};
constexpr wchar_t kIntegrationLibrary[] = L"qvint32.dll";
constexpr wchar_t kNativeApplication[] = L"qvnative.exe";
// Every Windows installation starts its boot-time disk check from this list.
constexpr wchar_t kSystemBootExecuteEntry[] = L"autocheck autochk *";
constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The product's folders below its own folder, and below the application-data folder.
constexpr const wchar_t* kProductSubfolders[] = {L"Util", L"RealtimeWatch", L"Config", L"SEDB", L"Icon"};
constexpr const wchar_t* kAppDataSubfolders[] = {L"Log", L"Config", L"Update"};

// The longest the installer waits for one run of the uninstaller before it reports a hang and goes on.
constexpr DWORD kUninstallerWaitMs = 120000;
// How long a started service may take to report that it runs.
constexpr DWORD kServiceStartWaitMs = 10000;

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return path;
}

std::wstring ErrorText(DWORD error) { return L"error " + std::to_wstring(error); }

// Creates the folder and its missing parents. True when it exists afterwards.
bool CreateFolderTree(const std::wstring& folder) {
    for (std::size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(folder.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Copies one built file into the machine; a failure is reported and marks the installation as failed.
bool CopyInto(SetupContext& context, const std::wstring& source, const std::wstring& target) {
    if (CopyFileW(source.c_str(), target.c_str(), FALSE)) return true;
    const DWORD error = GetLastError();
    // Installing again over a product that runs: its running programs keep their installed copies.
    if (error == ERROR_SHARING_VIOLATION && qvn::IsExistingFile(target)) {
        Say(L"  " + target + L" is in use: the installed copy stays");
        return true;
    }
    SetLastError(error);
    Say(L"  FAILED to copy " + source + L" to " + target + L" (" + ErrorText(GetLastError()) + L")");
    context.failed = true;
    return false;
}

// A file variable's bare file name in the path module's table; empty when the table cannot be read, does
// not name it, or names something other than a plain file name.
std::wstring PathTableFileName(const std::wstring& tableFile, const wchar_t* variable) {
    qvn::UniqueFile file{CreateFileW(tableFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return {};
    std::string bytes;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
    std::wstring found;
    testkit::ForEachNameValueLine(bytes,
                                  [&found, variable](const std::wstring& name, const std::wstring& value) {
                                      if (found.empty() && name == variable) found = value;
                                  });
    if (found == L"." || found == L".." || found.find_first_of(L"\\/:") != std::wstring::npos) return {};
    return found;
}

// Writes text as UTF-8 (ASCII for everything the product reads as ANSI) with CRLF line ends.
bool WriteTextFile(SetupContext& context, const std::wstring& path, const std::vector<std::wstring>& lines) {
    std::string bytes;
    for (const std::wstring& line : lines) {
        bytes += qvn::WideToUtf8(line);
        bytes += "\r\n";
    }
    qvn::UniqueFile file{
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    DWORD written = 0;
    if (!file || !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        Say(L"  FAILED to write " + path + L" (" + ErrorText(GetLastError()) + L")");
        context.failed = true;
        return false;
    }
    return true;
}

// Starts a program with the given command line and working folder; the process handle is returned.
qvn::UniqueHandle StartProcess(const std::wstring& commandLine, const std::wstring& folder) {
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        return qvn::UniqueHandle{};
    }
    CloseHandle(process.hThread);
    return qvn::UniqueHandle{process.hProcess};
}

// Waits until the service reports that it runs (or has stopped again). The state last seen is returned.
DWORD WaitForServiceStart(SC_HANDLE service) {
    const ULONGLONG deadline = GetTickCount64() + kServiceStartWaitMs;
    SERVICE_STATUS status = {};
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_START_PENDING &&
           GetTickCount64() < deadline) {
        Sleep(20);
    }
    return status.dwCurrentState;
}

const wchar_t* StateName(DWORD state) {
    switch (state) {
        case SERVICE_RUNNING:
            return L"running";
        case SERVICE_STOPPED:
            return L"stopped";
        case SERVICE_START_PENDING:
            return L"still starting";
        default:
            return L"in another state";
    }
}

struct ServiceItem {
    std::wstring name;
    std::wstring imagePath;
    DWORD type;
    bool start;
};

}  // namespace

void Say(const std::wstring& line) {
    const std::string text = qvn::WideToUtf8(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool PrepareLayout(SetupContext& context) {
    const std::wstring programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
    const std::wstring commonAppData = ShellFolder(CSIDL_COMMON_APPDATA);
    if (programFiles.empty() || commonAppData.empty()) {
        Say(L"FAILED: the Program Files and ProgramData folders are unknown");
        return false;
    }
    context.productFolder = programFiles + L"\\Qelvo";
    context.appDataFolder = commonAppData + L"\\Qelvo";
    context.qsmProgramFolder = programFiles + L"\\Qelvo QSM";
    context.qsmDataFolder = commonAppData + L"\\Qelvo QSM";
    context.testkitFolder = testkit::kTestkitFolder;
    return true;
}

void InstallProductFiles(SetupContext& context) {
    Say(L"files: product folder " + context.productFolder);
    const std::wstring& source = context.sourceRoot;
    const std::wstring& product = context.productFolder;
    if (!CreateFolderTree(product)) {
        Say(L"  FAILED to create " + product);
        context.failed = true;
        return;
    }
    for (const wchar_t* folder : kProductSubfolders) {
        CreateFolderTree(product + L"\\" + folder);
        context.recordFolders.push_back(folder);
    }
    for (const wchar_t* folder : kAppDataSubfolders) {
        CreateFolderTree(context.appDataFolder + L"\\" + folder);
        context.recordFolders.push_back(folder);
    }

    // The uninstaller goes under the name the path table gives it, which the uninstall entry and the
    // uninstall shortcut name.
    context.uninstallerName =
        PathTableFileName(source + kPathModuleFolder + L"ptl.dat", kUninstallerVariable);
    if (context.uninstallerName.empty()) {
        Say(std::wstring(L"  FAILED: the path table names no plain file name for ") + kUninstallerVariable);
        context.failed = true;
    } else {
        CopyInto(context, source + kUninstallerSource, product + L"\\" + context.uninstallerName);
    }
    if (CopyInto(context, source + kUninstallerSource, product + L"\\" + kInstallerUninstaller) &&
        CopyInto(context, source + kProgramsFolder + kUpdateProgram, product + L"\\" + kInstallerUpdater)) {
        Say(std::wstring(L"  installer leftovers: ") + kInstallerUninstaller + L", " + kInstallerUpdater);
    }
    // The modules and data files of the product folder's root, listed in the install record.
    const std::pair<std::wstring, const wchar_t*> rootFiles[] = {
        {source + kPathModuleFolder, L"ptl.qvm"},
        {source + kPathModuleFolder, L"ptl.dat"},
        {source + kScriptModuleFolder, L"script.dll"},
        {source + kScriptModuleFolder, L"script.scd"},
    };
    for (const auto& [folder, name] : rootFiles) {
        if (CopyInto(context, folder + name, product + L"\\" + name)) context.recordFiles.push_back(name);
    }
    for (const wchar_t* name : kProductPrograms) {
        if (CopyInto(context, source + kProgramsFolder + name, product + L"\\" + name)) {
            context.recordFiles.push_back(name);
        }
    }
    CopyInto(context, source + kConfigModuleSource, product + L"\\Util\\qvconfig.qvm");
    CopyInto(context, source + kIconSource, product + L"\\Icon\\Qelvo.ico");
    if (qvn::IsExistingFile(source + kProcessMonitorSource)) {
        CopyInto(context, source + kProcessMonitorSource, product + L"\\RealtimeWatch\\qvpm.qvm");
    } else {
        Say(L"  skipped RealtimeWatch\\qvpm.qvm: the process-monitor module is not in the build tree");
    }
    // The connection module carries the uninstaller's stop messages to the product's services.
    if (qvn::IsExistingFile(source + kConnectionModuleSource)) {
        CopyInto(context, source + kConnectionModuleSource, product + L"\\Util\\qvconn.qvm");
    } else {
        Say(L"  skipped Util\\qvconn.qvm: the connection module is not in the build tree");
    }
    // The engine-version module reports the engines' and databases' versions that "/install" records.
    if (qvn::IsExistingFile(source + kVersionModuleSource)) {
        CopyInto(context, source + kVersionModuleSource, product + L"\\Util\\qvversion.qvm");
    } else {
        Say(L"  skipped Util\\qvversion.qvm: the engine-version module is not in the build tree");
    }
    // The report module (KT_MODULE), told of the removal at its start. The Util folder's entry in the install
    // record covers it.
    if (qvn::IsExistingFile(source + kReportModuleSource)) {
        CopyInto(context, source + kReportModuleSource, product + L"\\Util\\qvkt.qvm");
    } else {
        Say(L"  skipped Util\\qvkt.qvm: the report module is not in the build tree");
    }
    // The modules through which "/install" and the removal set up and take down the product's Security Center
    // registration (WSCHELPER_V140_MODULE), its firewall rules (FIREWALL_CONTROL_MODULE) and its early-launch
    // driver (FILE_ELAM_CONTROL). The module folders' entries in the install record cover them.
    const std::pair<const wchar_t*, const wchar_t*> protectionModules[] = {
        {kSecurityCenterModuleSource, L"Util\\qvwsc140.qvm"},
        {kFirewallModuleSource, L"RealtimeWatch\\qvfwctl.qvm"},
        {kElamControlSource, L"RealtimeWatch\\qvelamctl.dll"},
    };
    for (const auto& [built, installed] : protectionModules) {
        if (qvn::IsExistingFile(source + built)) {
            CopyInto(context, source + built, product + L"\\" + installed);
        } else {
            Say(L"  skipped " + std::wstring(installed) + L": the module is not in the build tree");
        }
    }
    // The context-menu module (CONTEXT_MENU_MODULE in the product folder), which "/install" registers as
    // Explorer's handler. It is listed in the install record, so the file removal takes it.
    if (qvn::IsExistingFile(source + kContextMenuModuleSource)) {
        if (CopyInto(context, source + kContextMenuModuleSource, product + L"\\qvshellext.dll")) {
            context.recordFiles.push_back(L"qvshellext.dll");
        }
    } else {
        Say(L"  skipped qvshellext.dll: the context-menu module is not in the build tree");
    }
    // The string module and its skin string tables: the texts of the uninstall entry, the services and the
    // shortcuts.
    if (qvn::IsExistingFile(source + kStringModuleFolder + L"qvstring.qvm")) {
        CopyInto(context, source + kStringModuleFolder + L"qvstring.qvm", product + L"\\Util\\qvstring.qvm");
        for (const wchar_t* name : {L"skin.dat", L"skin_en.dat"}) {
            CopyInto(context, source + kStringModuleFolder + name, product + L"\\Config\\" + name);
        }
    } else {
        Say(L"  skipped Util\\qvstring.qvm: the string module is not in the build tree");
    }
    // The skin module draws the dialog path's popups; it is given the skin file of the user's language.
    if (qvn::IsExistingFile(source + kSkinModuleFolder + L"qvskin.qvm")) {
        CopyInto(context, source + kSkinModuleFolder + L"qvskin.qvm", product + L"\\Util\\qvskin.qvm");
        for (const wchar_t* name : {L"skin.skn", L"skin_en.skn"}) {
            CopyInto(context, source + kSkinModuleFolder + name, product + L"\\Config\\" + name);
        }
    } else {
        Say(L"  skipped Util\\qvskin.qvm: the skin module is not in the build tree");
    }
    // What "/install" copies into the system folders: the boot-time native application and the drivers
    // from the real-time watch folder, and the integration library from the product folder. Small
    // stand-ins: nothing loads them.
    for (const wchar_t* name : kRealtimeWatchSystemFiles) {
        WriteTextFile(context, product + L"\\RealtimeWatch\\" + name, {L"stand-in for the product's file"});
    }
    if (WriteTextFile(context, product + L"\\" + kIntegrationLibrary,
                      {L"stand-in for the product's library"})) {
        context.recordFiles.push_back(kIntegrationLibrary);
    }
    Say(L"  " + std::to_wstring(context.recordFiles.size()) + L" files in the product folder's root, " +
        std::to_wstring(std::size(kProductSubfolders)) + L" module and data folders");

    // The application-data folder: the path module's table, a log and an update cache.
    Say(L"files: application data " + context.appDataFolder);
    CopyInto(context, source + kPathModuleFolder + L"ptl.dat", context.appDataFolder + L"\\ptl.dat");
    WriteTextFile(context, context.appDataFolder + L"\\Log\\qelvo.log",
                  {L"installed by the stand-in installer"});
    WriteTextFile(context, context.appDataFolder + L"\\Update\\update.ini", {L"[Update]", L"channel=test"});

    // The management agent's program and data folders.
    Say(L"files: management agent " + context.qsmProgramFolder + L" and " + context.qsmDataFolder);
    if (CreateFolderTree(context.qsmProgramFolder)) {
        CopyInto(context, source + kProgramsFolder + kAgentProgram,
                 context.qsmProgramFolder + L"\\" + kAgentProgram);
    }
    if (CreateFolderTree(context.qsmDataFolder + L"\\Config")) {
        WriteTextFile(context, context.qsmDataFolder + L"\\Config\\qsmagent.dat",
                      {L"serverIP=", L"serverPort=0"});
    }
}

void WriteProductData(SetupContext& context) {
    const std::wstring config = context.productFolder + L"\\Config";
    Say(L"data: configuration stores in " + config + L" (product type " +
        std::to_wstring(context.productType) + L", trap name " + context.trapName + L")");
    WriteTextFile(context, config + L"\\qvconfig_config.dat",
                  {L"qelvoProductType=" + std::to_wstring(context.productType),
                   L"strProductName=" + context.productName, L"strVersion=" + context.version});
    WriteTextFile(context, config + L"\\qvconfig_data.dat",
                  {L"productPath=" + context.productFolder, L"currentRansomwareTrapName=" + context.trapName,
                   L"strUpdateDate=2026-12-01", L"strLastUpdate=2026-12-01 00:00:00"});
    WriteTextFile(context, config + L"\\qvconfig_userinfo.dat", {L"userName=sandbox"});
    WriteTextFile(context, config + L"\\qvconfig_agentinfo.dat",
                  {L"lockAdminOptionUse=0", L"lockAdminItems=0"});

    // The product's own configuration files: the managed product types keep the application-data copies.
    WriteTextFile(context, config + L"\\config.dat", {L"[Config]", L"source=product"});
    WriteTextFile(context, context.appDataFolder + L"\\Config\\config.dat", {L"[Config]", L"source=appdata"});
    WriteTextFile(context, context.appDataFolder + L"\\Config\\userconfig.dat", {L"[UserConfig]"});

    // The engine database version: a silent-removal token must carry a later date than this one.
    const std::wstring versionFile = context.productFolder + L"\\SEDB\\version.dat";
    Say(L"data: engine database version " + versionFile + L" (" + context.engineDatabaseLine + L")");
    WriteTextFile(context, versionFile, {L"engine=3.1.0.7", context.engineDatabaseLine});
}

void PlantRansomwareTraps(SetupContext& context) {
    const DWORD drives = GetLogicalDrives();
    // A: and B: are never decoy drives (B: is the sandbox's view of the build tree).
    for (int bit = 2; bit < 26; ++bit) {
        if ((drives & (1u << bit)) == 0) continue;
        const std::wstring drive = std::wstring(1, static_cast<wchar_t>(L'A' + bit)) + L":";
        const UINT type = GetDriveTypeW((drive + L"\\").c_str());
        if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
        const std::wstring folder = drive + L"\\" + context.trapName;
        if (!CreateFolderTree(folder)) {
            Say(L"traps: FAILED to create " + folder);
            context.failed = true;
            continue;
        }
        WriteTextFile(context, folder + L"\\Invoice-2026.docx", {L"decoy"});
        context.trapDrives.push_back(drive);
        Say(L"traps: " + folder + (type == DRIVE_FIXED ? L" (fixed drive)" : L" (removable drive)"));
    }
}

void WriteBaseRegistry(SetupContext& context) {
    constexpr wchar_t kRootKey[] = L"SOFTWARE\\Vantorr\\Qelvo";
    qvn::UniqueHKey key;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRootKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, key.Put(), nullptr);
    if (status == ERROR_SUCCESS) {
        const std::wstring& value = context.productFolder;
        status =
            RegSetValueExW(key.get(), L"RootDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    if (status != ERROR_SUCCESS) {
        Say(L"registry: FAILED to write HKLM\\" + std::wstring(kRootKey) + L" RootDir (" + ErrorText(status) +
            L")");
        context.failed = true;
        return;
    }
    Say(L"registry: HKLM\\" + std::wstring(kRootKey) + L" RootDir=" + context.productFolder);
}

namespace {

// The services that the installer starts once "/install" has run, in registration order.
std::vector<std::wstring> g_servicesToStart;

// The product's boot-time native application joins the system's boot-execute list, after the entries
// that are there (a fresh Wine prefix has none: it gets the one every Windows installation has).
void AddBootExecuteEntry(SetupContext& context) {
    qvn::UniqueHKey key;
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.Put(), nullptr);
    std::vector<std::wstring> entries;
    if (status == ERROR_SUCCESS) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key.get(), L"BootExecute", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_MULTI_SZ && size > 0) {
            std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
            if (RegQueryValueExW(key.get(), L"BootExecute", nullptr, &type,
                                 reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
                for (const wchar_t* entry = data.data(); *entry != L'\0'; entry += wcslen(entry) + 1) {
                    entries.emplace_back(entry);
                }
            }
        }
        if (entries.empty()) entries.emplace_back(kSystemBootExecuteEntry);
        bool present = false;
        for (const std::wstring& entry : entries)
            present = present || _wcsicmp(entry.c_str(), kNativeApplication) == 0;
        if (!present) entries.emplace_back(kNativeApplication);
        std::wstring data;
        for (const std::wstring& entry : entries) data += entry + L'\0';
        data += L'\0';
        status = RegSetValueExW(key.get(), L"BootExecute", 0, REG_MULTI_SZ,
                                reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    }
    if (status != ERROR_SUCCESS) {
        Say(L"services: FAILED to add the boot-execute entry (" + ErrorText(status) + L")");
        context.failed = true;
        return;
    }
    Say(L"services: boot-execute entry " + std::wstring(kNativeApplication) + L" (" +
        std::to_wstring(entries.size()) + L" entries)");
}

// Starts the services once the uninstaller's "/install" has prepared them (it stops the agent service
// while it brings the agent up to date).
void StartServices(SetupContext& context) {
    UniqueScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    for (const std::wstring& name : g_servicesToStart) {
        UniqueScHandle service{
            manager ? OpenServiceW(manager.get(), name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS)
                    : nullptr};
        if (!service) {
            Say(L"services: " + name + L" is not registered after /install");
            continue;
        }
        // On a busy machine Wine's service manager now and then gives up on a service process that is
        // still starting (error 1359); like an installer's own retry, a few more tries settle it.
        DWORD error = ERROR_SUCCESS;
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (attempt > 0) Sleep(500);
            error = StartServiceW(service.get(), 0, nullptr) ? ERROR_SUCCESS : GetLastError();
            if (error == ERROR_SUCCESS || error == ERROR_SERVICE_ALREADY_RUNNING) break;
        }
        if (error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING) {
            Say(L"services: " + name + L" start FAILED (" + ErrorText(error) + L")");
            context.failed = true;
            continue;
        }
        Say(L"services: " + name + L" " + StateName(WaitForServiceStart(service.get())));
    }
}

}  // namespace

void RegisterServices(SetupContext& context) {
    const std::vector<qvn::ScriptSection> script =
        testkit::ReadScriptSourceFile(context.productFolder + L"\\script.scd");
    if (script.empty()) {
        Say(L"services: FAILED to read the service names from script.scd");
        context.failed = true;
        return;
    }
    const std::wstring& product = context.productFolder;
    // Only the managed product types have a management agent; "/install" removes the agent service
    // from any other installation.
    const bool managed = context.productType == 4 || context.productType == 5;
    std::vector<ServiceItem> items = {
        {managed ? testkit::ScriptSourceValue(script, L"AgentSrv", L"AGENT_SERVICE_NAME") : std::wstring(),
         context.qsmProgramFolder + L"\\" + kAgentProgram, SERVICE_WIN32_OWN_PROCESS, true},
        {testkit::ScriptSourceValue(script, L"UpdateSrv", L"UPDATE_SERVICE_NAME"),
         product + L"\\QvUpdSvc.exe", SERVICE_WIN32_OWN_PROCESS, true},
        {testkit::ScriptSourceValue(script, L"RealTimeSrv", L"REALTIME_SRV_REGIST_NAME"),
         product + L"\\QvRtSvc.exe", SERVICE_WIN32_OWN_PROCESS, true},
        {testkit::ScriptSourceValue(script, L"WSSrv", L"WS_SERVICE_NAME"), product + L"\\QvWsSvc.exe",
         SERVICE_WIN32_OWN_PROCESS, true},
    };
    // The drivers are registered but never started: the machine has no such drivers to load. The
    // real-time and constant drivers run from the files "/install" copies into the system's drivers folder
    // (FILE_RTW_SYS and FILE_CONST_SYS of ptl.dat), the others from the real-time watch folder.
    const struct {
        const wchar_t* key;
        const wchar_t* systemFile;
    } drivers[] = {
        {L"REALTIME_DRV_NAME", L"qvrtw.sys"},   {L"FIREWALL_DRV_NAME", nullptr},
        {L"FIREWALLN_DRV_NAME", nullptr},       {L"FIREWALLNMP_DRV_NAME", nullptr},
        {L"PROCESS_DRV_NAME", nullptr},         {L"FIREWALLWFP_DRV_NAME", nullptr},
        {L"CONSTANT_DRV_NAME", L"qvconst.sys"}, {L"REALTIME_TEMP_DRV_NAME", nullptr},
    };
    for (const auto& driver : drivers) {
        const std::wstring name = testkit::ScriptSourceValue(script, L"RealTimeSrv", driver.key);
        const std::wstring image = driver.systemFile != nullptr
                                       ? L"System32\\drivers\\" + std::wstring(driver.systemFile)
                                       : product + L"\\RealtimeWatch\\" + name + L".sys";
        items.push_back({name, image, SERVICE_KERNEL_DRIVER, false});
    }

    UniqueScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
    if (!manager) {
        Say(L"services: FAILED to open the service control manager (" + ErrorText(GetLastError()) + L")");
        context.failed = true;
        return;
    }
    for (const ServiceItem& item : items) {
        if (item.name.empty()) continue;
        const bool isDriver = item.type == SERVICE_KERNEL_DRIVER;
        const std::wstring binaryPath = isDriver ? item.imagePath : L"\"" + item.imagePath + L"\"";
        UniqueScHandle service{CreateServiceW(manager.get(), item.name.c_str(), item.name.c_str(),
                                              SERVICE_ALL_ACCESS, item.type, SERVICE_DEMAND_START,
                                              SERVICE_ERROR_NORMAL, binaryPath.c_str(), nullptr, nullptr,
                                              nullptr, nullptr, nullptr)};
        std::wstring line = (isDriver ? L"services: driver " : L"services: service ") + item.name;
        if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
            service.Reset(OpenServiceW(manager.get(), item.name.c_str(), SERVICE_ALL_ACCESS));
            line += L" already registered";
        } else if (service) {
            line += L" registered (demand start, " + binaryPath + L")";
        }
        if (!service) {
            Say(line + L" FAILED (" + ErrorText(GetLastError()) + L")");
            context.failed = true;
            continue;
        }
        if (item.start) g_servicesToStart.push_back(item.name);
        Say(line);
    }
    AddBootExecuteEntry(context);
}

void StartPrograms(SetupContext& context) {
    const std::wstring tray = context.productFolder + L"\\" + kTrayProgram;
    qvn::UniqueHandle process = StartProcess(L"\"" + tray + L"\"", context.productFolder);
    if (!process) {
        Say(L"programs: FAILED to start " + tray + L" (" + ErrorText(GetLastError()) + L")");
        context.failed = true;
        return;
    }
    Say(L"programs: started " + tray + L" (process " + std::to_wstring(GetProcessId(process.get())) + L")");
}

void WriteInstallRecord(SetupContext& context) {
    std::vector<std::wstring> lines = {L"[Folder]"};
    // A folder that exists under both bases ("Config") is listed once: each line is tried on both.
    std::vector<std::wstring> folders;
    for (const std::wstring& folder : context.recordFolders) {
        bool listed = false;
        for (const std::wstring& known : folders) listed = listed || known == folder;
        if (!listed) folders.push_back(folder);
    }
    lines.insert(lines.end(), folders.begin(), folders.end());
    lines.push_back(L"[File]");
    lines.insert(lines.end(), context.recordFiles.begin(), context.recordFiles.end());
    // The record lists itself last, so that the removal takes it with the rest. The uninstaller's own
    // file is not listed: it is in use during the removal and removes itself afterwards.
    lines.push_back(L"unins000.dat");
    const std::wstring record = context.productFolder + L"\\unins000.dat";
    if (WriteTextFile(context, record, lines)) {
        Say(L"files: install record " + record + L" (" + std::to_wstring(folders.size()) + L" folders, " +
            std::to_wstring(context.recordFiles.size()) + L" files)");
    }
}

void CopyTestkitData(SetupContext& context) {
    const std::wstring install = context.testkitFolder + L"\\install";
    const std::wstring tools = context.testkitFolder + L"\\tools";
    if (!CreateFolderTree(install) || !CreateFolderTree(tools)) {
        Say(L"testkit: FAILED to create " + context.testkitFolder);
        context.failed = true;
        return;
    }
    CopyInto(context, context.sourceRoot + kScriptModuleFolder + L"script.scd", install + L"\\script.scd");
    CopyInto(context, context.sourceRoot + kPathModuleFolder + L"ptl.dat", install + L"\\ptl.dat");
    std::wstring drives;
    for (const std::wstring& drive : context.trapDrives) drives += (drives.empty() ? L"" : L",") + drive;
    WriteTextFile(
        context, install + L"\\install.ini",
        {L"[Install]", L"ProductFolder=" + context.productFolder, L"AppDataFolder=" + context.appDataFolder,
         L"ProductType=" + std::to_wstring(context.productType), L"TrapName=" + context.trapName,
         L"Drives=" + drives, L"ProductName=" + context.productName, L"Version=" + context.version});
    Say(L"testkit: " + install + L" (script.scd, ptl.dat, install.ini)");

    const std::wstring removalTool = context.sourceRoot + kRemovalToolSource;
    if (!qvn::IsExistingFile(removalTool)) {
        Say(L"testkit: skipped the removal tool: " + removalTool + L" is not in the build tree");
        return;
    }
    if (CopyInto(context, removalTool, tools + L"\\RmQelvo_x64.exe")) {
        Say(L"testkit: " + tools + L"\\RmQelvo_x64.exe");
    }
}

void RunUninstallerSetup(SetupContext& context) {
    const std::wstring& name = context.uninstallerName;
    if (name.empty()) {
        Say(L"uninstaller: not run, its file name is unknown");
        context.failed = true;
        StartServices(context);
        return;
    }
    const std::wstring uninstaller = L"\"" + context.productFolder + L"\\" + name + L"\"";
    for (const wchar_t* arguments :
         {L"/install", L"/createdesktop /createcontrol /createprogram /createquick /createstart"}) {
        qvn::UniqueHandle process = StartProcess(uninstaller + L" " + arguments, context.productFolder);
        if (!process) {
            Say(L"uninstaller: FAILED to start " + name + L" " + arguments + L" (" +
                ErrorText(GetLastError()) + L")");
            context.failed = true;
            continue;
        }
        if (WaitForSingleObject(process.get(), kUninstallerWaitMs) != WAIT_OBJECT_0) {
            Say(L"uninstaller: " + name + L" " + arguments + L" did not end within " +
                std::to_wstring(kUninstallerWaitMs / 1000) + L" s");
            context.failed = true;
            continue;
        }
        DWORD exitCode = 0;
        GetExitCodeProcess(process.get(), &exitCode);
        Say(L"uninstaller: " + name + L" " + arguments + L" exited with " + std::to_wstring(exitCode));
    }
    StartServices(context);
}

}  // namespace setup
