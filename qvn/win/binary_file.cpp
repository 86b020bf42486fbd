/*
 * Wraps one C FILE handle opened in shared mode, so other processes may read and write the same
 * file while it is open. The reading, writing and seeking calls fail when no handle is open, and
 * the destructor closes the handle.
 */
#include "qvn/win/binary_file.h"

#include <share.h>
#include <stdio.h>

namespace qvn {

BinaryFileEx::~BinaryFileEx() { Close(); }

bool BinaryFileEx::OpenForWriting(const std::wstring& path) noexcept {
    Close();
    file_ = _wfsopen(path.c_str(), L"w+b", _SH_DENYNO);
    return file_ != nullptr;
}

bool BinaryFileEx::ReadToEnd(Bytes& out) noexcept {
    out.clear();
    if (file_ == nullptr) return false;
    try {
        std::uint8_t chunk[4096];
        while (!std::feof(file_)) {
            // A short read without an error means the end was reached; feof then stops the loop.
            const std::size_t read = std::fread(chunk, 1, sizeof chunk, file_);
            if (read == 0 && std::ferror(file_)) return false;
            out.insert(out.end(), chunk, chunk + read);
        }
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

bool BinaryFileEx::WriteAt(long offset, ByteSpan data) noexcept {
    if (file_ == nullptr || !Seek(offset)) return false;
    // Flushing hands the bytes to the system before returning, so a write counts as done only when
    // both steps succeed.
    return std::fwrite(data.data(), 1, data.size(), file_) == data.size() && std::fflush(file_) == 0;
}

bool BinaryFileEx::Seek(long offset) noexcept {
    return file_ != nullptr && std::fseek(file_, offset, SEEK_SET) == 0;
}

void BinaryFileEx::Close() noexcept {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace qvn
