/*
 * Adds and removes the Windows Firewall permissions of the product's installed programs.
 * RuleOperation drives everything. It waits for the firewall service to run, then initializes COM
 * and the firewall objects once. From Vista on that is INetFwPolicy2; before Vista it is the
 * legacy manager's current profile. For each existing program it then edits the rule list for each
 * direction, or the authorised applications. Every firewall object is created through a factory
 * pointer that tests may replace.
 */
#include "engine/firewall_rule.h"

#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "context/step_line.h"
#include "engine/integration_steps.h"
#include "engine/install_control.h"
#include "engine/service_control.h"
#include "modules/path_module.h"
#include "qvn/core/product_type.h"
#include "qvn/win/clock.h"
#include "qvn/win/existing_file.h"
#include "qvn/win/windows_version.h"

namespace {

// Each creation loads this once. Null means CoCreateInstance, so a change affects only creations
// that start after it.
std::atomic<engine::FirewallObjectFactory> g_factory{nullptr};

// Both loops pause a second per round, so the service wait gives up after about 30 seconds and the
// profile wait after about 5.
constexpr int kServiceAttempts = 30;
constexpr int kCurrentProfileAttempts = 5;
// The IP protocol number of TCP, as put_Protocol takes it.
constexpr long kProtocolTcp = 6;
// Appended to the remote-control module folder; each one is kept only when that file exists.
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
    // On success the created reference passes to *object as it is; no extra AddRef is taken.
    if (SUCCEEDED(result)) *object = static_cast<Interface*>(created);
    return result;
}

using qvn::ComPtr;
using qvn::UniqueBstr;

// A system string holding the text (null when it cannot be allocated).
UniqueBstr SystemString(const std::wstring& text) noexcept {
    // SysAllocString reads up to the first null, so a text with an embedded null is cut there.
    return UniqueBstr{SysAllocString(text.c_str())};
}

// The lower-case form that the rules' program paths are compared in.
std::wstring Lowered(const wchar_t* text) {
    std::wstring lowered = text != nullptr ? text : L"";
    // _wcslwr lowers the string's own buffer in place; an empty string is left alone.
    if (!lowered.empty()) _wcslwr(lowered.data());
    return lowered;
}

}  // namespace

namespace engine {

// A null factory puts CoCreateInstance back for later creations.
void SetFirewallObjectFactoryForTesting(FirewallObjectFactory factory) noexcept { g_factory = factory; }

}  // namespace engine

// Setting givenFacts_ here keeps Initialize from reading the product type out of the configuration
// store.
WindowsFirewallRuleObject::WindowsFirewallRuleObject(std::int32_t productType,
                                                     std::wstring productName) noexcept
    : productType_(productType), givenFacts_(true), productName_(std::move(productName)) {}

// The interfaces go before the apartment is left, in this order.
WindowsFirewallRuleObject::~WindowsFirewallRuleObject() {
    Release();
    config_.Unload();
    apartment_.Leave();
}

void WindowsFirewallRuleObject::Release() noexcept {
    // The profile, the local policy and then the manager go in the reverse of the order Initialize
    // obtains them, and ready_ is cleared with them.
    currentProfile_.Reset();
    localPolicy_.Reset();
    manager_.Reset();
    policy_.Reset();
    ready_ = 0;
}

int WindowsFirewallRuleObject::PrepareFirewallService() noexcept {
    try {
        const std::wstring service = engine::FirewallServiceName(qvn::WindowsVersion().isVistaOrLater != 0);
        // A machine without the firewall service has no firewall to change.
        if (!ServiceExists(service)) return 0;
        // There are up to 30 rounds. A running service returns 1 at once. A stopped automatic
        // service is started and checked again on the next round, and a failed start-type query
        // just waits another round. If the service never reports running, 0 comes after about 30
        // seconds.
        for (int attempt = 0; attempt < kServiceAttempts; ++attempt) {
            DWORD startType = 0;
            if (ServiceQueryStartType(service, startType) != 0) {
                DWORD state = 0;
                const bool known = ServiceQueryState(service, state) != 0;
                if (known && state == SERVICE_RUNNING) return 1;
                // The user chose a firewall that does not start by itself: it is left alone.
                if (startType == SERVICE_DISABLED || startType == SERVICE_DEMAND_START) return 0;
                // Only a known stopped state leads to a start; a pending state is waited out.
                if (known && state == SERVICE_STOPPED) ServiceStart(service);
            }
            qvn::Pause(1000);
        }
    } catch (...) {
    }
    return 0;
}

int WindowsFirewallRuleObject::Initialize() noexcept {
    const qvn::WindowsVersionFacts& facts = qvn::WindowsVersion();
    // Before Windows XP success is reported without setting ready_.
    if (facts.isWinXpOrLater == 0) return 1;

    // Without given facts, the product type comes from the stored configuration. The local type
    // starts from the current value.
    if (!givenFacts_) {
        config_.Load();
        config_.CallLoadConfig(std::wstring());
        int type = productType_;
        config_.GetConfigInt(L"qelvoProductType", type);
        productType_ = type;
        config_.Unload();
    }

    // This sets process-wide COM security with default authentication and impersonation.
    // RPC_E_TOO_LATE means security was already set in this process, and it is accepted as
    // success.
    HRESULT result = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(result) && result != RPC_E_TOO_LATE) {
        // COM is not started on this thread yet: start it, and give it back when this object goes.
        (void)apartment_.EnterMultithreaded();
        result = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    }
    if (SUCCEEDED(result) || result == RPC_E_TOO_LATE) {
        if (facts.isVistaOrLater != 0) {
            // From Vista on only the policy object is needed. Before Vista the manager leads to
            // the local policy and then to its current profile.
            result = CreateFirewallObject(__uuidof(NetFwPolicy2), __uuidof(INetFwPolicy2), policy_.Put());
        } else {
            result = CreateFirewallObject(__uuidof(NetFwMgr), __uuidof(INetFwMgr), manager_.Put());
            if (SUCCEEDED(result)) result = manager_->get_LocalPolicy(localPolicy_.Put());
            if (SUCCEEDED(result)) {
                // A call that succeeds but gives no profile is asked again. After five rounds it
                // counts as failure (E_POINTER).
                for (int attempt = 0; attempt < kCurrentProfileAttempts; ++attempt) {
                    result = localPolicy_->get_CurrentProfile(currentProfile_.Put());
                    if (SUCCEEDED(result) && currentProfile_) break;
                    qvn::Pause(1000);
                }
                if (SUCCEEDED(result) && !currentProfile_) result = E_POINTER;
            }
        }
    }
    if (SUCCEEDED(result)) {
        ready_ = 1;
        return 1;
    }
    // Everything obtained so far is released and the apartment left, so a later call starts from
    // the beginning.
    Release();
    apartment_.Leave();
    return 0;
}

// The update service is always a candidate. Managed installations add the agent service and the
// remote-control programs. Only files that exist now are returned, so a missing program gets
// neither a rule nor a removal.
std::vector<std::wstring> WindowsFirewallRuleObject::ProgramList() const {
    std::vector<std::wstring> candidates;
    std::wstring path;
    if (PathModule::GetFilePath(L"PROGRAM_PATH", L"UPDATE_SERVICE_FILE", path, 1)) candidates.push_back(path);
    if (qvn::IsManagedInstallation(productType_)) {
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
        if (qvn::IsExistingFile(candidate)) programs.push_back(candidate);
    }
    return programs;
}

int WindowsFirewallRuleObject::RuleOperation(bool add) noexcept {
    if (qvn::WindowsVersion().isWinXpOrLater == 0) return 1;
    // A firewall service that is absent, disabled, on demand or never running fails the operation
    // before any rule is touched.
    if (PrepareFirewallService() == 0) return 0;
    if (!IsReady() && Initialize() == 0) return 0;
    try {
        // With a context, the rule name is read from the script data on each call; otherwise the
        // name given at construction is used.
        const std::wstring name = context_ != nullptr
                                      ? engine::ScriptString(*context_, L"CommonData", L"PRODUCT_NAME")
                                      : productName_;
        // The loop stops at the first program that fails, and earlier programs keep their changes.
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
    // An object that is not ready counts as success and changes nothing.
    if (!IsReady()) return 1;
    if (policy_) {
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
        ComPtr<INetFwRules> rules;
        HRESULT result = policy_->get_Rules(rules.Put());
        // A success that gives no rule list is reported as E_POINTER.
        if (FAILED(result) || !rules) return FAILED(result) ? result : E_POINTER;
        const std::wstring wanted = Lowered(program.c_str());
        const UniqueBstr ruleName = SystemString(name);

        bool found = false;
        ComPtr<IUnknown> enumeration;
        ComPtr<IEnumVARIANT> items;
        // If the enumeration cannot be had, no rule is seen: adding then creates one, and removing
        // does nothing.
        if (SUCCEEDED(rules->get__NewEnum(enumeration.Put())) && enumeration &&
            SUCCEEDED(enumeration.QueryInterface(IID_IEnumVARIANT, items))) {
            for (;;) {
                VARIANT item;
                VariantInit(&item);
                ULONG fetched = 0;
                // Anything but S_OK with one item fetched ends the walk; the variant is cleared in
                // case it was filled.
                if (items->Next(1, &item, &fetched) != S_OK || fetched != 1) {
                    VariantClear(&item);
                    break;
                }
                ComPtr<INetFwRule> rule;
                // The item is converted in place to IDispatch, and items that are not rules are
                // skipped.
                if (SUCCEEDED(VariantChangeType(&item, &item, 0, VT_DISPATCH)) && item.pdispVal != nullptr) {
                    item.pdispVal->QueryInterface(__uuidof(INetFwRule), rule.PutVoid());
                }
                VariantClear(&item);
                if (!rule) continue;
                UniqueBstr application;
                if (FAILED(rule->get_ApplicationName(application.Put())) ||
                    Lowered(application.get()) != wanted) {
                    continue;
                }
                if (!add) {
                    // Removal goes by the product's rule name, not by the matched rule. Its result
                    // is not checked, and the walk continues over every match.
                    rules->Remove(ruleName.get());
                    continue;
                }
                NET_FW_RULE_DIRECTION ruleDirection = NET_FW_RULE_DIR_MAX;
                // A rule of the other direction does not count. When adding inbound, an existing
                // outbound rule for the program is passed over and the search goes on.
                if (SUCCEEDED(rule->get_Direction(&ruleDirection)) && ruleDirection == direction) {
                    found = true;
                    break;
                }
            }
        }
        if (!add || found) return S_OK;

        ComPtr<INetFwRule> rule;
        result = CreateFirewallObject(__uuidof(NetFwRule), __uuidof(INetFwRule), rule.Put());
        if (FAILED(result)) return result;
        const UniqueBstr application = SystemString(program);
        // The setters' results are not checked; only Add's result is returned. The rule's name and
        // its grouping are both the product name, and profiles_ sets the profiles it applies to.
        rule->put_Name(ruleName.get());
        rule->put_Action(NET_FW_ACTION_ALLOW);
        rule->put_Direction(direction);
        rule->put_ApplicationName(application.get());
        rule->put_Profiles(profiles_);
        rule->put_Protocol(kProtocolTcp);
        rule->put_Enabled(VARIANT_TRUE);
        rule->put_Grouping(ruleName.get());
        return rules->Add(rule.get());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT WindowsFirewallRuleObject::AuthorisedApplication(const std::wstring& name,
                                                         const std::wstring& program, bool add) noexcept {
    try {
        ComPtr<INetFwAuthorizedApplications> applications;
        // currentProfile_ is set only on the path used before Vista, which is the only one that
        // leads here.
        HRESULT result = currentProfile_->get_AuthorizedApplications(applications.Put());
        if (FAILED(result) || !applications) return FAILED(result) ? result : E_POINTER;
        const UniqueBstr image = SystemString(program);
        ComPtr<INetFwAuthorizedApplication> existing;
        // The lookup is by image path; a failed lookup or a null result counts as absent.
        const bool found = SUCCEEDED(applications->Item(image.get(), existing.Put())) && existing;
        // Adding creates an entry only when none exists, and removing acts only when one does. The
        // other two cases already hold and return S_OK.
        if (add && !found) {
            ComPtr<INetFwAuthorizedApplication> application;
            result = CreateFirewallObject(__uuidof(NetFwAuthorizedApplication),
                                          __uuidof(INetFwAuthorizedApplication), application.Put());
            if (FAILED(result)) return result;
            const UniqueBstr applicationName = SystemString(name);
            application->put_ProcessImageFileName(image.get());
            application->put_Name(applicationName.get());
            return applications->Add(application.get());
        }
        if (!add && found) return applications->Remove(image.get());
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

namespace engine {

// The managed installations' rules: at install (removed first, then added, so that a repair leaves one
// set) and after a removal that keeps the management agent.
void WindowsFirewallRule(engine::StepContext& context, WindowsFirewallRuleObject& rules, int add) noexcept {
    // The step's name records the direction, and any non-zero add means adding. The operation's
    // result is dropped, so the sequence goes on.
    NoteStep(context, add != 0 ? L"WindowsFirewallRule(1)" : L"WindowsFirewallRule(0)");
    (void)rules.RuleOperation(add != 0);
}

}  // namespace engine
