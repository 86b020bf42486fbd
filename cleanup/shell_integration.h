// The product's hooks into the Windows shell and browser: the Explorer context-menu handler, the
// file-type association of the product's extension, and the browser-emulation values.
#pragma once

#include <string>

#include "context/step_context.h"

namespace cleanup {

// COM self-registration of an in-process server (1 registers, 0 unregisters): in process, then with the
// system folder as current folder, then left to a hidden "regsvr32.exe" whose outcome is not observed. A
// module that is not on disk, or not signed by the maker, is not attempted in any of the ways.
void RegisterComServer(engine::StepContext& context, const std::wstring& modulePath,
                       int registerFlag) noexcept;
// One in-process attempt on a module signed by the maker: true only when the module's entry point ran and
// reported success.
bool CallRegistrationEntry(const std::wstring& modulePath, int registerFlag) noexcept;

void UnregisterContextMenu(engine::StepContext& context) noexcept;
void RegisterContextMenu(engine::StepContext& context) noexcept;
void AssociateExtension(engine::StepContext& context) noexcept;
// Deletes the class key of the product's extension while it is still exactly what AssociateExtension
// made; a key changed since then stays, and the log says so.
void DisassociateExtension(engine::StepContext& context) noexcept;
void SetBrowserEmulation(engine::StepContext& context) noexcept;
void DeleteBrowserEmulation(engine::StepContext& context) noexcept;

}  // namespace cleanup
