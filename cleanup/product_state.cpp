// The product's version and status data, recorded by the install preparation: the engines' and databases'
// versions and the last database update (from the engine-version module), the installing account and,
// for the free edition, the Security Center status that the console host reports. The data goes into the
// configuration module's data store and into the product registry key, which the removal deletes.
#include <windows.h>

#include <cstdint>
#include <string>

#include "engine/engine_internal.h"
#include "engine/install_control.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "modules/version_connector.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/system_information.h"
#include "qvn/win/unique_handle.h"

namespace {

using engine::NoteStep;

constexpr wchar_t kMachineRoot[] = L"HLM";
// The free edition is the one whose Security Center status the product reports through this key.
constexpr std::int32_t kFreeProductType = 1;
// How often the wait for the console host lets the thread's window messages through.
constexpr DWORD kMessagePumpIntervalMs = 100;

// The product registry key, read afresh from the script data: empty when the data names none.
std::wstring ProductKey() { return engine::ScriptString(L"CommonData", L"PRODUCT_REGKEY"); }

// One engine or database version: where the module reports it, the data-store key it is kept under and
// the product key's value it is copied to.
struct VersionItem {
    int (VersionInfoConnector::*get)(std::wstring& text) noexcept;
    const wchar_t* dataKey;
    const wchar_t* registryValue;
};

constexpr VersionItem kVersionItems[] = {
    {&VersionInfoConnector::GetSpywareEngineVersion, L"strSEngineVersion", L"sever"},
    {&VersionInfoConnector::GetSpywareDBVersion, L"strSDBVersion", L"sdver"},
    {&VersionInfoConnector::GetBDEngineVersion, L"strVEngineVersion1", L"vever"},
    {&VersionInfoConnector::GetBDDBVersion, L"strVDBVersion1", L"vdver"},
    {&VersionInfoConnector::GetPHEngineVersion, L"strVEngineVersion2", L"pever"},
    {&VersionInfoConnector::GetPHDBVersion, L"strVDBVersion2", L"pdver"},
};

// Runs the program with the argument and waits for it without blocking the thread's window messages.
// Its exit status; 0 when it cannot be started.
DWORD RunAndWait(const std::wstring& program, const wchar_t* argument) {
    // The program is named separately as well, so that the command line's parsing can never start
    // another file than the one the path module resolved.
    std::wstring application = program;
    if (application.size() >= 2 && application.front() == L'"' && application.back() == L'"') {
        application = application.substr(1, application.size() - 2);
    }
    std::wstring commandLine = program.front() == L'"' ? program : L"\"" + program + L"\"";
    commandLine += L" ";
    commandLine += argument;

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 0;
    }
    const qvn::UniqueHandle processHandle{process.hProcess};
    const qvn::UniqueHandle threadHandle{process.hThread};

    // The caller's thread may own windows (the install preparation runs on the program's main thread):
    // they keep answering while the console host works.
    while (WaitForSingleObject(processHandle.get(), kMessagePumpIntervalMs) == WAIT_TIMEOUT) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(processHandle.get(), &exitCode)) return 0;
    return exitCode;
}

}  // namespace

void InstallControl::LastUpdateInfo() noexcept {
    NoteStep(L"LastUpdateInfo");
    try {
        std::wstring lastUpdate;
        {
            VersionInfoConnector versions;
            if (!versions.Load()) return;
            versions.GetSpywareDBDate(lastUpdate);
            std::wstring otherDate;
            versions.GetBDDBDate(otherDate);
            // The other database's date takes part only with its last component. The texts are compared
            // as they are, code unit by code unit; the later one is kept, the first on a tie.
            if (const std::size_t stop = otherDate.rfind(L'.'); stop != std::wstring::npos) {
                otherDate.erase(0, stop + 1);
            }
            if (lastUpdate.compare(otherDate) < 0) lastUpdate = otherDate;
            versions.Unload();
        }
        if (lastUpdate.empty()) return;
        config.LoadDataConfig();
        config.SetDataString(L"strLastUpdate", lastUpdate);
        config.SetDataString(L"strRunLastUpdate", lastUpdate);
        config.CallSaveDataConfig();
    } catch (...) {
        // Only a failed allocation gets here; nothing is stored.
    }
}

void InstallControl::CurrentAccount() noexcept {
    NoteStep(L"CurrentAccount");
    try {
        qvn::SystemInformation system;
        const std::wstring account = system.GetUserAccount();
        config.LoadDataConfig();
        config.SetDataString(L"currentAccount", account);
        config.CallSaveDataConfig();
    } catch (...) {
        // Only a failed allocation gets here; nothing is stored.
    }
}

void InstallControl::VersionData() noexcept {
    NoteStep(L"VersionData");
    try {
        std::wstring texts[std::size(kVersionItems)];
        {
            VersionInfoConnector versions;
            if (versions.Load()) {
                for (std::size_t i = 0; i < std::size(kVersionItems); ++i) {
                    (versions.*kVersionItems[i].get)(texts[i]);
                }
                versions.Unload();
            }
        }

        // A version the module did not report keeps what the data store already holds.
        config.LoadDataConfig();
        for (std::size_t i = 0; i < std::size(kVersionItems); ++i) {
            if (!texts[i].empty()) config.SetDataString(kVersionItems[i].dataKey, texts[i]);
        }
        std::wstring updateDate;
        std::wstring lastUpdate;
        config.GetDataString(L"strUpdateDate", updateDate);
        config.GetDataString(L"strLastUpdate", lastUpdate);
        config.CallSaveDataConfig();

        const std::wstring productKey = ProductKey();
        if (productKey.empty()) return;
        // The product reads every value, so the missing ones are written as empty texts.
        for (std::size_t i = 0; i < std::size(kVersionItems); ++i) {
            qvn::WriteStringValue(kMachineRoot, productKey, kVersionItems[i].registryValue, texts[i], REG_SZ);
        }
        qvn::WriteStringValue(kMachineRoot, productKey, L"updateDate", updateDate, REG_SZ);
        qvn::WriteStringValue(kMachineRoot, productKey, L"dbUpdateDate", lastUpdate, REG_SZ);
        std::wstring product;
        StringModule::GetText(L"IDS_PRODUCT_NAME", product);
        qvn::WriteStringValue(kMachineRoot, productKey, L"Product", product, REG_SZ);
    } catch (...) {
        // Only a failed allocation gets here; the key keeps whatever was written before it.
    }
}

void InstallControl::CheckAvStatus() noexcept {
    NoteStep(L"CheckAvStatus");
    try {
        std::wstring consoleHost;
        if (!PathModule::GetFilePath(L"PRODUCT_PATH", L"CON_HOST_EXE", consoleHost, 1) ||
            consoleHost.empty() || productType != kFreeProductType) {
            return;
        }
        const DWORD status = RunAndWait(consoleHost, L"/checkAVStatus");
        const std::wstring productKey = ProductKey();
        if (!productKey.empty()) qvn::WriteDwordValue(kMachineRoot, productKey, L"WscAVStatus", status);
    } catch (...) {
        // Only a failed allocation gets here; nothing is written.
    }
}
