// The step trace line and the step bracket that every step of the engine and of the cleanup uses, and the
// script data names the steps read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "context/step_context.h"

namespace engine {

// Tells the context's observer (when one is set) that the named step operation starts.
void NoteStep(const StepContext& context, const wchar_t* stepName) noexcept;
// One step trace line (category 26 with the step tag), written only while that category is on.
void StepLine(const wchar_t* format, ...) noexcept;
// "Success" for a non-zero result, "Fail" for zero.
const wchar_t* Outcome(std::uint32_t result) noexcept;

// Runs one step: notes its name, then the body. A step never ends the sequence: whatever the body throws
// (only a failed allocation can) ends the step alone, and what it had not done stays undone.
template <typename Body>
void RunStep(const StepContext& context, const wchar_t* stepName, Body&& body) noexcept {
    NoteStep(context, stepName);
    try {
        body();
    } catch (...) {
    }
}

// The value of a script data key (through the script module, or the context's lookup); empty when
// missing. May throw std::bad_alloc.
std::wstring ScriptString(const StepContext& context, const wchar_t* section, const wchar_t* key);

// The running program's full path as GetModuleFileNameW gives it in a buffer of `capacity` characters
// (or the context's seam); empty when it fails or does not fit, since a cut path names another file.
// The registry and file steps take their own folder from it.
std::wstring OwnModulePath(const StepContext& context, DWORD capacity) noexcept;

// A pause that ends as soon as the process ends (it waits on the handle, which needs SYNCHRONIZE); true
// when the process has ended. Without a handle it is a plain pause. Both go through qvn's clock.
bool PauseUntilProcessEndsMs(HANDLE process, DWORD milliseconds) noexcept;

}  // namespace engine
