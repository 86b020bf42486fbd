// Stopping the product before it is removed: its programs are ended and its services are told to stop
// through the product's connection module.
#pragma once

#include <cstdint>
#include <string>

#include "context/step_context.h"
#include "modules/conn_connector.h"

namespace engine {

// The module types that the connection module addresses, read from the script data's "Type" section;
// a missing key leaves 0.
struct ModuleTypes {
    std::int32_t main = 0;
    std::int32_t agentService = 0;
    std::int32_t realTime = 0;
    std::int32_t updateService = 0;
    std::int32_t wsService = 0;
};

// Ends the product's programs that run for every user (0), or all of them (1).
void KillAllProcess(StepContext& context, int all) noexcept;
// Reads the module types and loads the connection module for the stop messages; a failed load leaves
// every stop message without a receiver.
void LoadConnectionModule(StepContext& context, ModuleTypes& moduleTypes,
                          ConnModConnector& connection) noexcept;
// The stop messages: 1 when the service's receiver took it.
std::uint32_t StopAgentService(StepContext& context, const ModuleTypes& moduleTypes,
                               ConnModConnector& connection, const std::wstring& name) noexcept;
std::uint32_t StopUpdateService(StepContext& context, const ModuleTypes& moduleTypes,
                                ConnModConnector& connection, const std::wstring& name) noexcept;
std::uint32_t StopRealTimeService(StepContext& context, const ModuleTypes& moduleTypes,
                                  ConnModConnector& connection, const std::wstring& name) noexcept;
// After the real-time service's stop message: waits for its program and for the local-host program to end
// (killing either one that stays) and signals the real-time stop event.
void EndRealTimePrograms(StepContext& context) noexcept;
std::uint32_t StopSecurityCenterHelperService(StepContext& context, const std::wstring& name) noexcept;
void UnloadConnectionModule(StepContext& context, ConnModConnector& connection) noexcept;

}  // namespace engine
