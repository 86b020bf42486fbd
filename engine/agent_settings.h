// The management-agent modes of the command line and the management server's department list.
#pragma once

#include <cstdint>
#include <string>

#include "context/step_context.h"

namespace engine {

// Each mode is given the whole command line.
void ServerSetting(StepContext& context, const std::wstring& commandLine) noexcept;
void AutoCollectSetting(StepContext& context, const std::wstring& commandLine) noexcept;
// The department list, asked for over HTTP and recorded for the agent.
void DepartmentFetch(StepContext& context, const std::wstring& address, std::uint32_t port) noexcept;

}  // namespace engine
