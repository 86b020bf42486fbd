/*
 * Runs a removal without the user interface when the command line carries a token that is valid on
 * this machine and later than the engine database. The token is read against the machine
 * identifier and must fall within its date window. The database date comes from the version file
 * or else the SDB version file, both found through the path module. After the engine uninstalls,
 * the self-removal batch is written and started, the path module is unloaded and its file deleted,
 * and the product folder is left to the restart. The exit status then says whether a restart is
 * still needed.
 */
#include "app/silent_removal.h"

#include <windows.h>
#include <share.h>

#include <cstdio>

#include "app/exit_status.h"
#include "app/self_removal.h"
#include "engine/install_control.h"
#include "modules/path_module.h"
#include "qvn/core/silent_token.h"
#include "qvn/core/text_encoding.h"
#include "qvn/core/trim_and_split.h"
#include "qvn/core/version_file.h"
#include "qvn/win/existing_file.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/own_program.h"
#include "qvn/win/system_information.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/verified_open.h"

namespace app {

namespace {

// A variable the path module cannot resolve gives an empty path, not whatever the module left in
// the string.
std::wstring ResolveDatabaseFile(const wchar_t* fileVariable) {
    std::wstring path;
    if (!PathModule::GetFilePath(L"SE_DB_FOLDER", fileVariable, path, 1)) path.clear();
    return path;
}

}  // namespace

bool VersionTextFile::Open(const std::wstring& path) noexcept {
    try {
        lines_.clear();
        next_ = 0;
        // The file is opened in binary and shared with every other reader and writer, so the line
        // reader sees the raw bytes.
        FILE* file = _wfsopen(path.c_str(), L"rb", _SH_DENYNO);
        if (file == nullptr) return false;
        qvn::Bytes content;
        std::uint8_t buffer[8192];
        std::size_t got = 0;
        // The file is read in pieces of 8192 bytes until fread returns 0, and ferror then tells a
        // read error from the end of the file.
        while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            content.insert(content.end(), buffer, buffer + got);
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        // A read error leaves no lines, so each later ReadLine fails at once.
        if (failed) return false;
        qvn::TextLineReader reader(content, qvn::AnsiToWide);
        std::wstring line;
        while (reader.ReadLine(line)) lines_.push_back(line);
        return true;
    } catch (...) {
        lines_.clear();
        return false;
    }
}

// Each stored line is handed out once, in order, and only Open resets next_.
bool VersionTextFile::ReadLine(std::wstring& line) noexcept {
    if (next_ >= lines_.size()) return false;
    try {
        line = lines_[next_++];
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<std::wstring> EngineDatabaseDate(const std::wstring& versionFile,
                                               const std::wstring& sdbVersionFile) noexcept {
    try {
        VersionTextFile file;
        std::wstring line;
        if (qvn::IsExistingFile(versionFile)) {
            // The version file decides alone when it exists, even without a "db=" line.
            if (!file.Open(versionFile)) return std::nullopt;
            // The first line holding "db=" anywhere in it gives the date, and the lines after it
            // are not read.
            while (file.ReadLine(line)) {
                if (line.find(L"db=") != std::wstring::npos) return qvn::DateFromDbLine(line);
            }
            return std::nullopt;
        }
        // Without a version file, only the first line of the SDB file counts: it is trimmed, and
        // its date is what follows its first point.
        if (!qvn::IsExistingFile(sdbVersionFile) || !file.Open(sdbVersionFile) || !file.ReadLine(line)) {
            return std::nullopt;
        }
        return qvn::DateAfterFirstPoint(qvn::Trim(line, qvn::kWhiteSpace));
    } catch (...) {
        return std::nullopt;
    }
}

bool IsSilentRemovalAllowed(std::wstring_view tokenHex, const std::wstring& machineIdentifier,
                            const std::wstring& versionFile, const std::wstring& sdbVersionFile) noexcept {
    try {
        const std::wstring tokenText = qvn::ReadSilentToken(tokenHex, machineIdentifier);
        // The token's own date window is checked before any database file is opened.
        if (!qvn::IsTokenDateInWindow(tokenText)) return false;
        const std::optional<std::wstring> databaseDate = EngineDatabaseDate(versionFile, sdbVersionFile);
        if (!databaseDate) return false;
        // The removal is allowed only when the token is later than the database date; a missing
        // date refuses it above.
        return qvn::IsTokenAfter(tokenText, *databaseDate);
    } catch (...) {
        return false;
    }
}

void DeletePathModuleFile() noexcept {
    // A folder whose path does not fit 512 characters comes back empty, and then no file is
    // deleted.
    const std::wstring folder = qvn::OwnProgramFolder(512, qvn::DriveRootForm::kWithBackslash);
    if (folder.empty()) return;
    try {
        // A drive root ends in its backslash already.
        const std::wstring file = qvn::ChildPath(folder, L"ptl.qvm");
        (void)qvn::FileRemovalTool().DeleteFileNow(file);
    } catch (...) {
    }
}

int RunSilentRemoval(const std::wstring& commandLine) noexcept {
    try {
        // The token is the text after a leading "/", and any other command line is refused before
        // any machine information is read.
        if (commandLine.empty() || commandLine.front() != L'/') return kExitRefusedOrFailed;
        std::uint32_t fromDisk = 0;
        const std::wstring machineIdentifier = qvn::SystemInformation().GetMachineIdentifier(fromDisk);
        const std::wstring versionFile = ResolveDatabaseFile(L"VERSION_FILE");
        const std::wstring sdbVersionFile = ResolveDatabaseFile(L"SDB_VER_FILE");
        if (!IsSilentRemovalAllowed(std::wstring_view(commandLine).substr(1), machineIdentifier, versionFile,
                                    sdbVersionFile)) {
            qvn::TraceLog(
                L"SilentRemoval: the token is not valid here, or not later than the engine database");
            return kExitRefusedOrFailed;
        }
        {
            // Nothing polls the progress value here, so the run shows nothing.
            InstallControl engine;
            // Each engine object lives only in its own block, so the one that uninstalled is
            // destroyed before the batch is written.
            engine.UnInstall();
        }
        {
            InstallControl engine;
            WriteAndStartSelfRemovalBatch(engine);
        }
        // The path module is unloaded before its file is deleted. When that deletion fails,
        // LeaveProductFolderToRestart schedules the file before the folder.
        PathModule::Unload();
        DeletePathModuleFile();
        LeaveProductFolderToRestart();
        // The result is 0 or 3010, depending on the paths left to the restart.
        return FinishedRemovalStatus();
    } catch (...) {
        // Any exception in this run counts as a refused or failed removal.
        return kExitRefusedOrFailed;
    }
}

}  // namespace app
