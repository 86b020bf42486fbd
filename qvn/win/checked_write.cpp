/*
 * Writes, reads and copies files through the open calls used here (OpenPath, OpenChild,
 * CreateRelative) rather than by path alone. WriteFileChecked opens the target's folder first.
 * OpenForWriting then opens or creates the name inside that folder handle, and WriteAll writes the
 * bytes. ReadFileChecked opens by path, and ReadWholeFile reads within a size limit.
 * CopyFileChecked chains the two through memory, and the calls that allocate catch exceptions and
 * report failure.
 */
#include "qvn/win/checked_write.h"

#include <algorithm>
#include <vector>

#include "qvn/win/nt_file.h"
#include "qvn/win/trace_log.h"

namespace qvn {
namespace {

constexpr ACCESS_MASK kWriteAccess =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES | READ_CONTROL | DELETE;
// Without FILE_WRITE_DATA, writes through this handle can only add to the end of the file.
constexpr ACCESS_MASK kAppendAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_READ_ATTRIBUTES;

// Splits a path into its folder (opened the checked way) and its name.
bool OpenFolderOf(const std::wstring& path, VerifiedItem& folder, std::wstring& name) {
    const std::optional<std::wstring> expected = ExpectedFinalPath(path);
    if (!expected) return false;
    const std::size_t slash = expected->find_last_of(L'\\');
    // A path with no backslash, or one ending in a backslash, has no name to write and is refused.
    if (slash == std::wstring::npos || slash + 1 >= expected->size()) return false;
    std::wstring folderPath = expected->substr(0, slash);
    // A drive's root comes back as "C:" and gets its backslash back: "C:\a.txt" gives the folder
    // "C:\" and the name "a.txt".
    if (folderPath.size() == 2 && folderPath[1] == L':') folderPath += L'\\';
    name = expected->substr(slash + 1);
    const OpenVerdict verdict = OpenPath(folderPath, kFolderAccess, folder);
    if (verdict != OpenVerdict::kOpened || !folder.IsFolder()) {
        // A folder that does not exist, or a path that opened but is not a folder, fails without a
        // trace line.
        if (verdict != OpenVerdict::kOpened && verdict != OpenVerdict::kMissing) {
            TraceLog(L"Writing %ls: its folder is %ls", path.c_str(), OpenVerdictName(verdict));
        }
        return false;
    }
    return true;
}

}  // namespace

OpenVerdict OpenForWriting(const VerifiedItem& folder, std::wstring_view name, WriteMode mode,
                           VerifiedItem& file) noexcept {
    // file starts empty, so a refused open never leaves a handle behind in it.
    file = VerifiedItem{};
    try {
        const ACCESS_MASK access = mode == WriteMode::kAppend ? kAppendAccess : kWriteAccess;
        const std::wstring path = ChildPath(folder.path, name);
        // Two rounds: a creation that collides with a name made meanwhile tries once more, and a
        // second collision gives kInUse.
        for (int attempt = 0; attempt < 2; ++attempt) {
            VerifiedItem existing;
            const OpenVerdict verdict = OpenChild(folder, name, access, existing);
            if (verdict == OpenVerdict::kOpened) {
                if (existing.IsFolder()) return OpenVerdict::kFailed;
                ULONG links = 0;
                if (QueryLinkCount(existing.handle.get(), links) < 0) return OpenVerdict::kFailed;
                // A single name means this is the file itself. Replace empties it by moving to the
                // start and cutting it there, while other modes keep its content.
                if (links == 1) {
                    if (mode == WriteMode::kReplace) {
                        LARGE_INTEGER start{};
                        if (!SetFilePointerEx(existing.handle.get(), start, nullptr, FILE_BEGIN) ||
                            !SetEndOfFile(existing.handle.get())) {
                            return OpenVerdict::kFailed;
                        }
                    }
                    file = std::move(existing);
                    return OpenVerdict::kOpened;
                }
                // A second name of a file elsewhere: this name goes, the file itself stays as it is.
                TraceLog(L"Writing %ls: it has %lu names; it is written anew", path.c_str(), links);
                if (MarkForDeletion(existing.handle.get()) < 0) return OpenVerdict::kFailed;
                // The marked item is dropped before the name is created anew below.
                existing = VerifiedItem{};
            } else if (verdict != OpenVerdict::kMissing) {
                return verdict;
            }
            UniqueHandle created;
            const NtStatus status = CreateRelative(folder.handle.get(), name, access, created);
            // Someone took the name between the two steps: look again, once.
            if (status == kStatusObjectNameCollision) continue;
            if (status < 0) return OpenVerdict::kFailed;
            const std::optional<std::wstring> final = FinalPathOf(created.get());
            // The created file's final path must be the one asked for; otherwise the result is
            // kElsewhere.
            if (!final || !SamePath(*final, path)) return OpenVerdict::kElsewhere;
            file.handle = std::move(created);
            file.path = *final;
            file.attributes = FILE_ATTRIBUTE_NORMAL;
            return OpenVerdict::kOpened;
        }
        return OpenVerdict::kInUse;
    } catch (...) {
        return OpenVerdict::kFailed;
    }
}

bool WriteAll(HANDLE file, ByteSpan bytes) noexcept {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // At most 1 MiB per call, so the count fits a DWORD: 2.5 MiB go out as 1048576, 1048576
        // and 524288 bytes. A short write counts as failure.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - offset, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + offset, chunk, &written, nullptr) || written != chunk)
            return false;
        offset += written;
    }
    return true;
}

bool CopyAll(HANDLE from, HANDLE to) noexcept {
    try {
        // A 64 KiB buffer; a read of zero bytes marks the end of the source.
        std::vector<std::uint8_t> buffer(1u << 16);
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
                return false;
            if (read == 0) return true;
            if (!WriteAll(to, ByteSpan(buffer.data(), read))) return false;
        }
    } catch (...) {
        return false;
    }
}

bool WriteFileChecked(const std::wstring& path, ByteSpan bytes, WriteMode mode) noexcept {
    try {
        VerifiedItem folder;
        std::wstring name;
        if (!OpenFolderOf(path, folder, name)) return false;
        VerifiedItem file;
        const OpenVerdict verdict = OpenForWriting(folder, name, mode, file);
        if (verdict != OpenVerdict::kOpened) {
            TraceLog(L"Writing %ls: refused, it is %ls", path.c_str(), OpenVerdictName(verdict));
            return false;
        }
        return WriteAll(file.handle.get(), bytes);
    } catch (...) {
        return false;
    }
}

bool ReadWholeFile(HANDLE file, Bytes& content, std::size_t limit) noexcept {
    content.clear();
    try {
        LARGE_INTEGER size{};
        // A file larger than limit is refused before any memory is taken.
        if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
            static_cast<unsigned long long>(size.QuadPart) > limit) {
            return false;
        }
        content.resize(static_cast<std::size_t>(size.QuadPart));
        std::size_t offset = 0;
        while (offset < content.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - offset, 1u << 20));
            DWORD read = 0;
            if (!ReadFile(file, content.data() + offset, chunk, &read, nullptr)) {
                content.clear();
                return false;
            }
            // A file that shrank while being read ends early; content is cut to what was read.
            if (read == 0) break;
            offset += read;
        }
        content.resize(offset);
        return true;
    } catch (...) {
        content.clear();
        return false;
    }
}

bool ReadFileChecked(const std::wstring& path, Bytes& content, std::size_t limit) noexcept {
    content.clear();
    VerifiedItem file;
    // Folders are refused even when they open.
    if (OpenPath(path, FILE_READ_DATA | FILE_READ_ATTRIBUTES, file) != OpenVerdict::kOpened ||
        file.IsFolder())
        return false;
    return ReadWholeFile(file.handle.get(), content, limit);
}

bool CopyFileChecked(const std::wstring& from, const std::wstring& to, std::size_t limit) noexcept {
    try {
        Bytes content;
        // The whole source is held in memory, so limit bounds both the read and the copy.
        if (!ReadFileChecked(from, content, limit)) return false;
        return WriteFileChecked(to, content, WriteMode::kReplace);
    } catch (...) {
        return false;
    }
}

}  // namespace qvn
