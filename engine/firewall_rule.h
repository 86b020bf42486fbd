// The Windows Firewall rule object of the managed installations: it lets the update service, the
// management agent and its remote-control programs through the firewall (or withdraws them) through the
// firewall's COM interfaces: the policy's rule list from Windows Vista on, the current profile's
// authorised applications on Windows XP.
#pragma once

#include <windows.h>
#include <netfw.h>

#include <cstdint>
#include <string>
#include <vector>

#include "context/step_context.h"
#include "modules/config_connector.h"
#include "qvn/win/com_ptr.h"

namespace engine {

// Creates one of the firewall's COM objects; tests hand in fakes (null: CoCreateInstance in process).
using FirewallObjectFactory = HRESULT (*)(REFCLSID classId, REFIID interfaceId, void** object);
void SetFirewallObjectFactoryForTesting(FirewallObjectFactory factory) noexcept;

}  // namespace engine

class WindowsFirewallRuleObject;

namespace engine {

// The rule object's rule operation as a step; one object serves a whole sequence.
void WindowsFirewallRule(StepContext& context, WindowsFirewallRuleObject& rules, int add) noexcept;

}  // namespace engine

class WindowsFirewallRuleObject {
  public:
    // Reads the product type through the configuration module and the rules' name from the script data
    // (through the context's lookup when one is set) when it first needs them.
    explicit WindowsFirewallRuleObject(const engine::StepContext& context) noexcept : context_(&context) {}
    // Takes the product type and the product name that the sequence has already read, while the
    // product's configuration was still there: after the removal of the product's files neither can be
    // read again.
    WindowsFirewallRuleObject(std::int32_t productType, std::wstring productName) noexcept;
    // Releases the firewall's interfaces, and COM when this object started it for the thread.
    ~WindowsFirewallRuleObject();
    WindowsFirewallRuleObject(const WindowsFirewallRuleObject&) = delete;
    WindowsFirewallRuleObject& operator=(const WindowsFirewallRuleObject&) = delete;

    // Adds (or removes) the rules of every program of the list that exists. 1 when every rule was set or
    // removed (and before Windows XP, where there is nothing to do); 0 when the firewall service does not
    // run, the firewall cannot be reached or a rule fails.
    int RuleOperation(bool add) noexcept;

    // The steps of the operation, for tests.
    // Waits for the firewall service to run, starting it when it is stopped: 1 when it runs; 0 when it is
    // missing, set to start on demand or disabled, or not running after 30 attempts a second apart.
    int PrepareFirewallService() noexcept;
    // Reads the product type (unless it was given), sets up COM security and reaches the firewall: 1 when
    // ready (or before Windows XP, where the object stays not ready), 0 on failure.
    int Initialize() noexcept;
    // The programs that get rules: those of the list that exist.
    std::vector<std::wstring> ProgramList() const;
    // Sets (add) or removes the rules of one program under the name. 1 on success or when not ready.
    int SetOrRemoveRule(const std::wstring& name, const std::wstring& program, bool add) noexcept;

    [[nodiscard]] bool IsReady() const noexcept { return ready_ != 0; }
    [[nodiscard]] std::int32_t ProductType() const noexcept { return productType_; }

  private:
    HRESULT RuleForDirection(const std::wstring& name, const std::wstring& program, bool add,
                             NET_FW_RULE_DIRECTION direction) noexcept;
    HRESULT AuthorisedApplication(const std::wstring& name, const std::wstring& program, bool add) noexcept;
    void Release() noexcept;

    // The thread's COM apartment when this object entered it (and so leaves it again).
    qvn::ComApartment apartment_;
    std::uint32_t ready_ = 0;
    long profiles_ = 0x7FFFFFFF;
    std::int32_t productType_ = 0;
    // Set when the product type and name were given at construction.
    const engine::StepContext* context_ = nullptr;
    bool givenFacts_ = false;
    std::wstring productName_;
    ConfigConnector config_;
    qvn::ComPtr<INetFwMgr> manager_;
    qvn::ComPtr<INetFwPolicy> localPolicy_;
    qvn::ComPtr<INetFwProfile> currentProfile_;
    qvn::ComPtr<INetFwPolicy2> policy_;
};
