/*
 * The step context's constructor and the helpers that every step calls. NoteStep, ScriptString and
 * OwnModulePath check the context's seams first and use a set seam's answer in place of their
 * normal source. StepLine asks the trace mask on every call. PauseUntilProcessEndsMs is a bounded
 * wait either way.
 */
#include "context/step_context.h"

#include <cstdarg>

#include "context/step_line.h"
#include "modules/script_module.h"
#include "qvn/win/clock.h"
#include "qvn/win/own_program.h"
#include "qvn/win/step_trace.h"
#include "qvn/win/windows_version.h"

namespace engine {

// The platform flag is read once, at construction, from qvn's version facts.
StepContext::StepContext() noexcept : isNtPlatform(qvn::WindowsVersion().isNtPlatform) {}

void NoteStep(const StepContext& context, const wchar_t* stepName) noexcept {
    if (context.seams.stepObserver != nullptr) context.seams.stepObserver(stepName);
}

// One step line, written only while the step category is on; the mask is asked afresh for each line.
void StepLine(const wchar_t* format, ...) noexcept {
    if (!qvn::IsTraceCategoryOn(qvn::kStepTraceCategory)) return;
    va_list args;
    va_start(args, format);
    qvn::TraceStepV(qvn::kStepTraceCategory, qvn::kStepTraceTag, format, args);
    va_end(args);
}

const wchar_t* Outcome(std::uint32_t result) noexcept { return result != 0 ? L"Success" : L"Fail"; }

// The names that the product's script data gives; a missing name reads as empty.
std::wstring ScriptString(const StepContext& context, const wchar_t* section, const wchar_t* key) {
    std::wstring value;
    if (context.seams.scriptLookup != nullptr) {
        // When the seam is set, the script module is never opened, and a lookup that fails gives
        // empty even if it wrote into value.
        return context.seams.scriptLookup(section, key, value) ? value : std::wstring();
    }
    // A new ScriptModule is built for the section on every call.
    ScriptModule script(section);
    return script.GetString(key, value) ? value : std::wstring();
}

std::wstring OwnModulePath(const StepContext& context, DWORD capacity) noexcept {
    try {
        if (const wchar_t* seam = context.seams.ownModulePath; seam != nullptr) {
            std::wstring path(seam);
            // The seam's path follows the same rule as the real call. A path of capacity
            // characters or more reads as empty, as a cut path would: capacity 260 with a
            // 260-character seam path gives empty.
            return path.size() < capacity ? path : std::wstring();
        }
        return qvn::OwnProgramPath(capacity);
    } catch (...) {
        return std::wstring();
    }
}

bool PauseUntilProcessEndsMs(HANDLE process, DWORD milliseconds) noexcept {
    // Without a handle the whole time passes, and the result is false because no ending was seen.
    if (process == nullptr) {
        qvn::Pause(milliseconds);
        return false;
    }
    // Any result other than WAIT_OBJECT_0, such as a timeout or a failed wait, reads as not ended.
    return qvn::WaitForObject(process, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace engine
