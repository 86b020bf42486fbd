// The management-agent modes: the management server's address and ports (with the machine's names, and
// the department list the server offers), and the collection setting for detected files. They run on
// their own ("/server") and within the install preparation.
#include "engine/agent_settings.h"

#include <windows.h>

#include <map>
#include <string>

#include "context/product_ownership.h"
#include "context/step_line.h"
#include "engine/service_control.h"
#include "modules/http_comm.h"
#include "qvn/core/agent_settings.h"
#include "qvn/core/product_type.h"
#include "qvn/win/system_information.h"

namespace {

constexpr DWORD kAgentStopTimeoutMs = 30000;
constexpr int kDepartmentSamples = 4;

// The configuration connector of the engine, opened for one operation when it is not open yet and
// closed again at its end.
class ConfigScope {
  public:
    explicit ConfigScope(ConfigConnector& config) : config_(config), opened_(!config.IsLoaded()) {
        if (opened_) config_.Load();
    }
    ~ConfigScope() {
        if (opened_) config_.Unload();
    }
    ConfigScope(const ConfigScope&) = delete;
    ConfigScope& operator=(const ConfigScope&) = delete;

    [[nodiscard]] bool Opened() const noexcept { return opened_; }

  private:
    ConfigConnector& config_;
    bool opened_;
};

}  // namespace

namespace engine {

void ServerSetting(engine::StepContext& context, const std::wstring& commandLine) noexcept {
    NoteStep(context, L"ServerSetting");
    if (context.productType != 0 && !qvn::IsManagedInstallation(context.productType)) return;
    try {
        // A text that is not "address:port:port" changes nothing, the agent service included.
        const qvn::ServerSettings settings = qvn::ParseServerSettings(commandLine);
        if (!settings.valid) return;

        std::wstring agentService = settings.hasServerSwitch
                                        ? engine::ScriptString(context, L"AgentSrv", L"AGENT_SERVICE_NAME")
                                        : std::wstring();
        // The agent is restarted around the change by the name its data gives: only the product's own.
        if (!engine::UseProductService(context, agentService, L"ServerSetting")) agentService.clear();
        // The product's own protection would keep the administrators from stopping the agent; it is put
        // back once the agent runs again.
        bool protectionLifted = false;
        if (!agentService.empty()) {
            ServiceLiftStopProtection(agentService, &protectionLifted);
            ServiceStop(agentService, kAgentStopTimeoutMs);
        }
        {
            const ConfigScope scope(context.config);
            if (qvn::IsManagedInstallation(context.config.CallGetQelvoProductType()))
                context.config.LoadAgentInfo();
            context.config.SetAgentString(L"serverIP", settings.address);
            context.config.SetAgentInt(L"serverPort", static_cast<int>(settings.serverPort));
            context.config.SetAgentInt(L"agentPort", static_cast<int>(settings.agentPort));
            context.config.CallSaveAgentInfo();
            if (settings.hasUserNameSwitch) {
                qvn::SystemInformation system;
                context.config.CallLoadUserInfo();
                context.config.SetUserInfo(L"userName", system.GetHostName());
                context.config.SetUserInfo(L"postName", system.GetLanGroup());
                context.config.CallSaveUserInfo();
            }
            if (!agentService.empty()) ServiceStart(agentService);
            if (protectionLifted) ServiceProtectFromStop(agentService);
            DepartmentFetch(context, settings.address, settings.serverPort);
        }
    } catch (...) {
        // Only a failed allocation gets here; what was written stays written.
    }
}

// Asks the management server for its departments: how many steps its department tree has, and up to
// four sample names that the agent offers while the machine has no department of its own.
void DepartmentFetch(engine::StepContext& context, const std::wstring& address, std::uint32_t port) noexcept {
    RunStep(context, L"DepartmentFetch", [&] {
        HttpComm http;
        if (!http.Load()) return;
        http.SetConnectFlag(1, 0, 1, 0, 0, 20000, 0);
        http.SetParameter(L"GET", L"XML", 1);
        std::wstring answer;
        const int serverPort = static_cast<int>(port);
        if (!http.GetStringFromServer(address, L"qsm/NewDepartmentInfo", serverPort, 1, 0, 2, 2, 0, 1,
                                      answer)) {
            http.GetStringFromServer(address, L"qsm/DepartmentInfo", serverPort, 1, 0, 1, 1, 0, 1, answer);
        }
        http.Unload();

        std::map<std::wstring, std::wstring> elements;
        if (answer.empty() || !qvn::ScanElements(answer, elements)) return;
        const auto stepCount = elements.find(L"department_step_count");
        if (stepCount == elements.end()) return;

        const ConfigScope scope(context.config);
        if (qvn::IsManagedInstallation(context.productType)) context.config.LoadAgentInfo();
        context.config.SetAgentInt(L"postNameCount",
                                   static_cast<int>(std::wcstol(stepCount->second.c_str(), nullptr, 10)));
        context.config.CallSaveAgentInfo();
        context.config.CallLoadUserInfo();
        std::wstring department;
        context.config.GetUserInfo(L"postName", department);
        if (!department.empty()) return;
        for (int sample = 1; sample <= kDepartmentSamples; ++sample) {
            const auto found = elements.find(L"department_" + std::to_wstring(sample));
            context.config.SetUserInfo(L"postNameSample_" + std::to_wstring(sample),
                                       found != elements.end() ? found->second : std::wstring());
        }
        context.config.CallSaveUserInfo();
    });
}

void AutoCollectSetting(engine::StepContext& context, const std::wstring& commandLine) noexcept {
    NoteStep(context, L"AutoCollectSetting");
    if (!qvn::IsFreeEdition(context.productType) || commandLine.find(L"/auto_collect") == std::wstring::npos)
        return;
    const ConfigScope scope(context.config);
    // A store opened here is read first, so that saving it keeps its other values.
    if (scope.Opened()) context.config.CallLoadConfig(std::wstring());
    context.config.SetConfigBool(L"detectedFileAutoCollect", true);
    context.config.CallSaveUserConfig();
}

}  // namespace engine
