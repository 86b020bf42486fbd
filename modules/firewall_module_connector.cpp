/*
 * Loads the firewall control module, signer checked, and forwards three of its seven exports. Each
 * forwarder drops the module's answer and calls nothing when its export is unbound. The destructor
 * frees the module.
 */
#include "modules/firewall_module_connector.h"

namespace {

constexpr const char* kFirewallExports[] = {
    "UninstInitialize", "UninstUninitialize", "Initialize",  "Uninitialize",
    "UpdateConfig",     "InstallFW",          "UninstallFW",
};
// Only the slots used here are named; their numbers are positions in kFirewallExports and must
// move with it.
enum FirewallSlot : std::size_t {
    kUninstInitialize = 0,
    kUninstUninitialize = 1,
    kUninstallFW = 6,
};
constexpr ConnectorDeclaration kFirewallModule{L"REALTIME_WATCH_FOLDER", L"FIREWALL_CONTROL_MODULE",
                                               kFirewallExports, true};

using TokenCallFn = int(__cdecl*)(const wchar_t* moduleToken);
using PlainCallFn = int(__cdecl*)();

}  // namespace

FirewallModuleConnector::FirewallModuleConnector() noexcept : ModuleConnector(kFirewallModule) {}

FirewallModuleConnector::~FirewallModuleConnector() { UnloadModule(); }

int FirewallModuleConnector::Load() noexcept {
    // A module already held counts as loaded, so a repeated Load neither reloads nor rebinds; the
    // loaded flag is never set here.
    if (Handle() != nullptr) return 1;
    return LoadModule() ? 1 : 0;
}

int FirewallModuleConnector::LoadFromPath(const std::wstring& path) noexcept {
    if (Handle() != nullptr) return 1;
    return LoadModuleFromPath(path) ? 1 : 0;
}

void FirewallModuleConnector::Unload() noexcept { UnloadModule(); }

// The token text stays valid only for the length of the call.
void FirewallModuleConnector::UninstInitialize(const std::wstring& moduleToken) noexcept {
    (void)CallSlot<TokenCallFn>(kUninstInitialize, 0, moduleToken.c_str());
}

void FirewallModuleConnector::UninstallFW() noexcept { (void)CallSlot<PlainCallFn>(kUninstallFW, 0); }

void FirewallModuleConnector::UninstUninitialize() noexcept {
    (void)CallSlot<PlainCallFn>(kUninstUninitialize, 0);
}
