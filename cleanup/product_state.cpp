// The product's version and status data, recorded by the install preparation: the engines' and databases'
// versions and the last database update (from the engine-version module), the installing account and,
// for the free edition, the Security Center status that the console host reports. The data goes into the
// configuration module's data store and into the product registry key, which the removal deletes.
#include "cleanup/product_state.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "context/product_ownership.h"
#include "context/run_program.h"
#include "context/step_line.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "modules/version_connector.h"
#include "qvn/core/product_type.h"
#include "qvn/core/registry_text.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/system_information.h"
#include "qvn/win/trace_log.h"

namespace {

// The product registry key, read afresh from the script data: empty when the data names none, or names a
// key that is not the product's (logged).
std::wstring ProductKey(const engine::StepContext& context) {
    std::wstring key = engine::ScriptString(context, L"CommonData", L"PRODUCT_REGKEY");
    return engine::UseProductRegistryKey(key, L"ProductState") ? key : std::wstring();
}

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

}  // namespace

namespace cleanup {

void LastUpdateInfo(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; nothing is stored.
    RunStep(context, L"LastUpdateInfo", [&] {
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
        context.config.LoadDataConfig();
        context.config.SetDataString(L"strLastUpdate", lastUpdate);
        context.config.SetDataString(L"strRunLastUpdate", lastUpdate);
        context.config.CallSaveDataConfig();
    });
}

void CurrentAccount(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; nothing is stored.
    RunStep(context, L"CurrentAccount", [&] {
        qvn::SystemInformation system;
        const std::wstring account = system.GetUserAccount();
        context.config.LoadDataConfig();
        context.config.SetDataString(L"currentAccount", account);
        context.config.CallSaveDataConfig();
    });
}

void VersionData(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; the key keeps whatever was written before it.
    RunStep(context, L"VersionData", [&] {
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
        context.config.LoadDataConfig();
        for (std::size_t i = 0; i < std::size(kVersionItems); ++i) {
            if (!texts[i].empty()) context.config.SetDataString(kVersionItems[i].dataKey, texts[i]);
        }
        std::wstring updateDate;
        std::wstring lastUpdate;
        context.config.GetDataString(L"strUpdateDate", updateDate);
        context.config.GetDataString(L"strLastUpdate", lastUpdate);
        context.config.CallSaveDataConfig();

        const std::wstring productKey = ProductKey(context);
        if (productKey.empty()) return;
        // The product reads every value, so the missing ones are written as empty texts.
        for (std::size_t i = 0; i < std::size(kVersionItems); ++i) {
            qvn::WriteStringValue(qvn::kMachineRootName, productKey, kVersionItems[i].registryValue, texts[i],
                                  REG_SZ);
        }
        qvn::WriteStringValue(qvn::kMachineRootName, productKey, L"updateDate", updateDate, REG_SZ);
        qvn::WriteStringValue(qvn::kMachineRootName, productKey, L"dbUpdateDate", lastUpdate, REG_SZ);
        std::wstring product;
        StringModule::GetText(L"IDS_PRODUCT_NAME", product);
        qvn::WriteStringValue(qvn::kMachineRootName, productKey, L"Product", product, REG_SZ);
    });
}

void CheckAvStatus(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; nothing is written.
    RunStep(context, L"CheckAvStatus", [&] {
        std::wstring consoleHost;
        if (!PathModule::GetFilePath(L"PRODUCT_PATH", L"CON_HOST_EXE", consoleHost, 1) ||
            consoleHost.empty() || !qvn::IsFreeEdition(context.productType)) {
            return;
        }
        // A console host that cannot be started reports status 0. One that has not ended within its bound
        // has no status yet, and nothing is stored for it.
        const engine::ProgramRun run =
            engine::RunProgramAndWait(consoleHost, L"/checkAVStatus", engine::kConsoleHostWaitMs, false);
        if (run.started && !run.exitCode) {
            qvn::TraceLog(L"The console host gave no Security Center status within %lu ms; none is stored",
                          static_cast<unsigned long>(engine::kConsoleHostWaitMs));
            return;
        }
        const DWORD status = run.exitCode.value_or(0);
        const std::wstring productKey = ProductKey(context);
        if (!productKey.empty())
            qvn::WriteDwordValue(qvn::kMachineRootName, productKey, L"WscAVStatus", status);
    });
}

}  // namespace cleanup
