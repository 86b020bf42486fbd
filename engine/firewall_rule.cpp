#include "engine/firewall_rule.h"

#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/install_control.h"
#include "engine/service_control.h"
#include "modules/path_module.h"
#include "qvn/win/windows_version.h"

namespace {

using engine::NoteStep;

std::atomic<engine::FirewallObjectFactory> g_factory{nullptr};

constexpr int kServiceAttempts = 30;
constexpr int kCurrentProfileAttempts = 5;
constexpr long kProtocolTcp = 6;
constexpr const wchar_t* kRemoteControlPrograms[] = {L"\\client\\rc40app.exe", L"\\client\\rcmgrmon.exe",
                                                     L"\\client\\rcmgrsvc.exe", L"\\viewer\\rclogmgr.exe",
                                                     L"\\viewer\\rcviewer.exe"};

template <typename Interface>
HRESULT CreateFirewallObject(REFCLSID classId, REFIID interfaceId, Interface** object) noexcept {
    *object = nullptr;
    void* created = nullptr;
    const engine::FirewallObjectFactory factory = g_factory.load();
    const HRESULT result =
        factory != nullptr ? factory(classId, interfaceId, &created)
                           : CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId, &created);
    if (SUCCEEDED(result)) *object = static_cast<Interface*>(created);
    return result;
}

template <typename Interface>
void ReleaseInterface(Interface*& object) noexcept {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// An owned interface pointer, released at the end of its scope.
template <typename Interface>
class ComPointer {
  public:
    ComPointer() = default;
    ~ComPointer() { ReleaseInterface(object_); }
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;

    Interface** Out() noexcept {
        ReleaseInterface(object_);
        return &object_;
    }
    Interface* operator->() const noexcept { return object_; }
    [[nodiscard]] Interface* Get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

  private:
    Interface* object_ = nullptr;
};

// An owned system string.
class Text {
  public:
    explicit Text(const std::wstring& text) : text_(SysAllocString(text.c_str())) {}
    Text() = default;
    ~Text() { SysFreeString(text_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    BSTR* Out() noexcept {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    [[nodiscard]] BSTR Get() const noexcept { return text_; }

  private:
    BSTR text_ = nullptr;
};

// The lower-case form that the rules' program paths are compared in.
std::wstring Lowered(const wchar_t* text) {
    std::wstring lowered = text != nullptr ? text : L"";
    if (!lowered.empty()) _wcslwr(lowered.data());
    return lowered;
}

bool IsExistingFile(const std::wstring& path) noexcept {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

namespace engine {

void SetFirewallObjectFactoryForTesting(FirewallObjectFactory factory) noexcept { g_factory = factory; }

}  // namespace engine

WindowsFirewallRuleObject::WindowsFirewallRuleObject(std::int32_t productType,
                                                     std::wstring productName) noexcept
    : productType_(productType), givenFacts_(true), productName_(std::move(productName)) {}

WindowsFirewallRuleObject::~WindowsFirewallRuleObject() {
    Release();
    config_.Unload();
    if (startedCom_) CoUninitialize();
}

void WindowsFirewallRuleObject::Release() noexcept {
    ReleaseInterface(currentProfile_);
    ReleaseInterface(localPolicy_);
    ReleaseInterface(manager_);
    ReleaseInterface(policy_);
    ready_ = 0;
}

int WindowsFirewallRuleObject::PrepareFirewallService() noexcept {
    try {
        const std::wstring service = engine::FirewallServiceName(qvn::WindowsVersion().isVistaOrLater != 0);
        // A machine without the firewall service has no firewall to change.
        if (!ServiceExists(service)) return 0;
        for (int attempt = 0; attempt < kServiceAttempts; ++attempt) {
            DWORD startType = 0;
            if (ServiceQueryStartType(service, startType) != 0) {
                DWORD state = 0;
                const bool known = ServiceQueryState(service, state) != 0;
                if (known && state == SERVICE_RUNNING) return 1;
                // The user chose a firewall that does not start by itself: it is left alone.
                if (startType == SERVICE_DISABLED || startType == SERVICE_DEMAND_START) return 0;
                if (known && state == SERVICE_STOPPED) ServiceStart(service);
            }
            engine::PauseMs(1000);
        }
    } catch (...) {
    }
    return 0;
}

int WindowsFirewallRuleObject::Initialize() noexcept {
    const qvn::WindowsVersionFacts& facts = qvn::WindowsVersion();
    if (facts.isWinXpOrLater == 0) return 1;

    if (!givenFacts_) {
        config_.Load();
        config_.CallLoadConfig(std::wstring());
        int type = productType_;
        config_.GetConfigInt(L"qelvoProductType", type);
        productType_ = type;
        config_.Unload();
    }

    HRESULT result = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(result) && result != RPC_E_TOO_LATE) {
        // COM is not started on this thread yet: start it, and give it back when this object goes.
        if (!startedCom_ && SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) startedCom_ = true;
        result = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    }
    if (SUCCEEDED(result) || result == RPC_E_TOO_LATE) {
        if (facts.isVistaOrLater != 0) {
            result = CreateFirewallObject(__uuidof(NetFwPolicy2), __uuidof(INetFwPolicy2), &policy_);
        } else {
            result = CreateFirewallObject(__uuidof(NetFwMgr), __uuidof(INetFwMgr), &manager_);
            if (SUCCEEDED(result)) result = manager_->get_LocalPolicy(&localPolicy_);
            if (SUCCEEDED(result)) {
                for (int attempt = 0; attempt < kCurrentProfileAttempts; ++attempt) {
                    result = localPolicy_->get_CurrentProfile(&currentProfile_);
                    if (SUCCEEDED(result) && currentProfile_ != nullptr) break;
                    engine::PauseMs(1000);
                }
                if (SUCCEEDED(result) && currentProfile_ == nullptr) result = E_POINTER;
            }
        }
    }
    if (SUCCEEDED(result)) {
        ready_ = 1;
        return 1;
    }
    Release();
    if (startedCom_) {
        CoUninitialize();
        startedCom_ = false;
    }
    return 0;
}

std::vector<std::wstring> WindowsFirewallRuleObject::ProgramList() const {
    std::vector<std::wstring> candidates;
    std::wstring path;
    if (PathModule::GetFilePath(L"PROGRAM_PATH", L"UPDATE_SERVICE_FILE", path, 1)) candidates.push_back(path);
    if (engine::IsAgentProductType(productType_)) {
        path.clear();
        if (PathModule::GetFilePath2(L"PROGRAM_FILES", L"QSM_FOLDER", L"AGENT_SERVICE_FILE", path, 1)) {
            candidates.push_back(path);
        }
        std::wstring remoteControl;
        if (PathModule::GetFolderPath2(L"PROGRAM_FILES", L"RIROZIRORU_MODULE_FOLDER", remoteControl, 1) &&
            !remoteControl.empty()) {
            for (const wchar_t* program : kRemoteControlPrograms)
                candidates.push_back(remoteControl + program);
        }
    }
    std::vector<std::wstring> programs;
    for (const std::wstring& candidate : candidates) {
        if (IsExistingFile(candidate)) programs.push_back(candidate);
    }
    return programs;
}

int WindowsFirewallRuleObject::RuleOperation(bool add) noexcept {
    if (qvn::WindowsVersion().isWinXpOrLater == 0) return 1;
    if (PrepareFirewallService() == 0) return 0;
    if (!IsReady() && Initialize() == 0) return 0;
    try {
        const std::wstring name =
            givenFacts_ ? productName_ : engine::ScriptString(L"CommonData", L"PRODUCT_NAME");
        for (const std::wstring& program : ProgramList()) {
            if (SetOrRemoveRule(name, program, add) == 0) return 0;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

int WindowsFirewallRuleObject::SetOrRemoveRule(const std::wstring& name, const std::wstring& program,
                                               bool add) noexcept {
    if (!IsReady()) return 1;
    if (policy_ != nullptr) {
        // Both directions are tried; a failure in either one fails the program.
        const HRESULT inbound = RuleForDirection(name, program, add, NET_FW_RULE_DIR_IN);
        const HRESULT outbound = RuleForDirection(name, program, add, NET_FW_RULE_DIR_OUT);
        return SUCCEEDED(inbound) && SUCCEEDED(outbound) ? 1 : 0;
    }
    return SUCCEEDED(AuthorisedApplication(name, program, add)) ? 1 : 0;
}

// The rules that name the program are found by walking the policy's whole list: removing deletes the
// product's rule (by its name) for every match; adding stops at a rule of the wanted direction, and
// otherwise creates one.
HRESULT WindowsFirewallRuleObject::RuleForDirection(const std::wstring& name, const std::wstring& program,
                                                    bool add, NET_FW_RULE_DIRECTION direction) noexcept {
    try {
        ComPointer<INetFwRules> rules;
        HRESULT result = policy_->get_Rules(rules.Out());
        if (FAILED(result) || !rules) return FAILED(result) ? result : E_POINTER;
        const std::wstring wanted = Lowered(program.c_str());
        const Text ruleName(name);

        bool found = false;
        ComPointer<IUnknown> enumeration;
        ComPointer<IEnumVARIANT> items;
        if (SUCCEEDED(rules->get__NewEnum(enumeration.Out())) && enumeration &&
            SUCCEEDED(enumeration->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.Out())))) {
            for (;;) {
                VARIANT item;
                VariantInit(&item);
                ULONG fetched = 0;
                if (items->Next(1, &item, &fetched) != S_OK || fetched != 1) {
                    VariantClear(&item);
                    break;
                }
                ComPointer<INetFwRule> rule;
                if (SUCCEEDED(VariantChangeType(&item, &item, 0, VT_DISPATCH)) && item.pdispVal != nullptr) {
                    item.pdispVal->QueryInterface(__uuidof(INetFwRule), reinterpret_cast<void**>(rule.Out()));
                }
                VariantClear(&item);
                if (!rule) continue;
                Text application;
                if (FAILED(rule->get_ApplicationName(application.Out())) ||
                    Lowered(application.Get()) != wanted) {
                    continue;
                }
                if (!add) {
                    rules->Remove(ruleName.Get());
                    continue;
                }
                NET_FW_RULE_DIRECTION ruleDirection = NET_FW_RULE_DIR_MAX;
                if (SUCCEEDED(rule->get_Direction(&ruleDirection)) && ruleDirection == direction) {
                    found = true;
                    break;
                }
            }
        }
        if (!add || found) return S_OK;

        ComPointer<INetFwRule> rule;
        result = CreateFirewallObject(__uuidof(NetFwRule), __uuidof(INetFwRule), rule.Out());
        if (FAILED(result)) return result;
        const Text application(program);
        rule->put_Name(ruleName.Get());
        rule->put_Action(NET_FW_ACTION_ALLOW);
        rule->put_Direction(direction);
        rule->put_ApplicationName(application.Get());
        rule->put_Profiles(profiles_);
        rule->put_Protocol(kProtocolTcp);
        rule->put_Enabled(VARIANT_TRUE);
        rule->put_Grouping(ruleName.Get());
        return rules->Add(rule.Get());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT WindowsFirewallRuleObject::AuthorisedApplication(const std::wstring& name,
                                                         const std::wstring& program, bool add) noexcept {
    try {
        ComPointer<INetFwAuthorizedApplications> applications;
        HRESULT result = currentProfile_->get_AuthorizedApplications(applications.Out());
        if (FAILED(result) || !applications) return FAILED(result) ? result : E_POINTER;
        const Text image(program);
        ComPointer<INetFwAuthorizedApplication> existing;
        const bool found = SUCCEEDED(applications->Item(image.Get(), existing.Out())) && existing;
        if (add && !found) {
            ComPointer<INetFwAuthorizedApplication> application;
            result = CreateFirewallObject(__uuidof(NetFwAuthorizedApplication),
                                          __uuidof(INetFwAuthorizedApplication), application.Out());
            if (FAILED(result)) return result;
            const Text applicationName(name);
            application->put_ProcessImageFileName(image.Get());
            application->put_Name(applicationName.Get());
            return applications->Add(application.Get());
        }
        if (!add && found) return applications->Remove(image.Get());
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// The managed installations' rules: at install (removed first, then added, so that a repair leaves one
// set) and after a removal that keeps the management agent.
void InstallControl::WindowsFirewallRule(WindowsFirewallRuleObject& rules, int add) noexcept {
    NoteStep(add != 0 ? L"WindowsFirewallRule(1)" : L"WindowsFirewallRule(0)");
    (void)rules.RuleOperation(add != 0);
}
