// Silent removal by token: a command line of "/" and hexadecimal that deciphers, under this machine's
// identifier, to a date later than the engine database's date.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvn/core/bytes.h"

namespace app {

// A version file as the product writes it: opened for reading while others may read and write it, and
// read line by line (UTF-16LE when it begins with FF FE, ANSI otherwise).
class VersionTextFile {
  public:
    // False when the file cannot be opened or read.
    [[nodiscard]] bool Open(const std::wstring& path) noexcept;
    // False at the end of the file.
    [[nodiscard]] bool ReadLine(std::wstring& line) noexcept;

  private:
    std::vector<std::wstring> lines_;
    std::size_t next_ = 0;
};

// The engine database's date: from the "db=" line of the version file when that file exists, else from
// the first line of the signature database's version file. nullopt when the existing file gives none.
[[nodiscard]] std::optional<std::wstring> EngineDatabaseDate(const std::wstring& versionFile,
                                                             const std::wstring& sdbVersionFile) noexcept;

// Whether the token (the command line without its leading "/") carries a date in the accepted window that
// is strictly later than the engine database's date.
[[nodiscard]] bool IsSilentRemovalAllowed(std::wstring_view tokenHex, const std::wstring& machineIdentifier,
                                          const std::wstring& versionFile,
                                          const std::wstring& sdbVersionFile) noexcept;

// The whole silent removal for a command line that begins with "/": the token check, the uninstall, the
// self-removal and the path module's removal. The program's exit status (exit_status.h): refused for a
// token that does not pass, else the status of the finished removal.
[[nodiscard]] int RunSilentRemoval(const std::wstring& commandLine) noexcept;

// Deletes "ptl.qvm" beside this program; a failure is ignored.
void DeletePathModuleFile() noexcept;

}  // namespace app
