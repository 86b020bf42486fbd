// Writing files into folders that other users can write. A file there may be a link, or a second name
// of a file elsewhere (a hard link): writing through either would change a file that is not the
// product's. Here a file is written only when it is a plain file with one name; otherwise that name is
// taken away and the file created anew, in a step that fails if anything has taken the name meanwhile.
// Folders are opened the checked way (verified_open.h), and files relative to them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "qvn/core/bytes.h"
#include "qvn/win/verified_open.h"

namespace qvn {

enum class WriteMode {
    kReplace,  // the file's content is replaced
    kAppend,   // what is written goes after the file's content
};

// Opens `name` in the checked folder for writing, creating it when it is not there. A link, an entry
// reached through a link or a folder is refused; a file with more than one name loses this name and is
// created anew. The handle writes synchronously; for kReplace the file is empty.
[[nodiscard]] OpenVerdict OpenForWriting(const VerifiedItem& folder, std::wstring_view name, WriteMode mode,
                                         VerifiedItem& file) noexcept;

// Writes all bytes through the handle; false when any write fails or is short.
[[nodiscard]] bool WriteAll(HANDLE file, ByteSpan bytes) noexcept;

// Copies what remains of `from` (from its current position) to `to`; false when a read or write fails.
[[nodiscard]] bool CopyAll(HANDLE from, HANDLE to) noexcept;

// The file at path written whole (its folder opened the checked way). False when refused or failed.
[[nodiscard]] bool WriteFileChecked(const std::wstring& path, ByteSpan bytes, WriteMode mode) noexcept;

// The content of a file just opened for reading (read from the handle's position, its start); nothing
// beyond limit bytes is read (false).
[[nodiscard]] bool ReadWholeFile(HANDLE file, Bytes& content, std::size_t limit) noexcept;

// The content of the file at path, opened the checked way; nothing beyond limit bytes is read (false).
[[nodiscard]] bool ReadFileChecked(const std::wstring& path, Bytes& content, std::size_t limit) noexcept;

// Copies the file at `from` to `to`, both opened the checked way; an existing target is replaced as
// OpenForWriting allows. False when refused or failed.
[[nodiscard]] bool CopyFileChecked(const std::wstring& from, const std::wstring& to,
                                   std::size_t limit = 256u * 1024u * 1024u) noexcept;

}  // namespace qvn
