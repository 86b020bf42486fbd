/*
 * Decides the exit status of a finished removal from the paths this process left to the next
 * restart. Only the uninstaller's program file, its batch beside it and their folder may wait
 * without asking for a restart, and paths are matched by a lowercase key of their canonical form.
 */
#include "app/exit_status.h"

#include <optional>

#include "app/self_removal.h"
#include "qvn/core/path_rules.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/file_removal.h"

namespace app {
namespace {

// A path with no canonical form is keyed by its own text, lowercased, so it still matches an
// identical entry.
std::wstring PathKey(const std::wstring& path) {
    const std::optional<std::wstring> canonical = qvn::CanonicalFolderPath(path);
    return qvn::AsciiLowerCase(canonical ? *canonical : path);
}

}  // namespace

int FinishedRemovalStatus(const std::vector<std::wstring>& leftToRestart,
                          const std::wstring& programPath) noexcept {
    try {
        const std::size_t slash = programPath.find_last_of(L'\\');
        // A program path without a backslash has no folder to exempt, so any path left at all asks
        // for the restart.
        if (slash == std::wstring::npos) return leftToRestart.empty() ? kExitRemoved : kExitRestartNeeded;
        const std::wstring folder = programPath.substr(0, slash);
        const std::wstring exempt[] = {PathKey(programPath), PathKey(folder + L"\\" + kSelfRemovalBatchName),
                                       PathKey(folder)};
        for (const std::wstring& path : leftToRestart) {
            const std::wstring key = PathKey(path);
            bool isExempt = false;
            for (const std::wstring& own : exempt) isExempt = isExempt || key == own;
            if (!isExempt) return kExitRestartNeeded;
        }
        return kExitRemoved;
    } catch (...) {
        // Nobody can tell what waits: the restart is asked for rather than left out.
        return kExitRestartNeeded;
    }
}

int FinishedRemovalStatus() noexcept {
    try {
        return FinishedRemovalStatus(qvn::LeftToRestartByThisProcess(), SelfRemovalProgramPath());
    } catch (...) {
        return kExitRestartNeeded;
    }
}

}  // namespace app
