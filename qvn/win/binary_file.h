// A small owner of one C FILE handle for binary files shared with other processes.
#pragma once

#include <cstdio>
#include <string>

#include "qvn/core/bytes.h"

namespace qvn {

class BinaryFileEx {
  public:
    BinaryFileEx() = default;
    BinaryFileEx(const BinaryFileEx&) = delete;
    BinaryFileEx& operator=(const BinaryFileEx&) = delete;
    virtual ~BinaryFileEx();

    // Creates or truncates the file for reading and writing ("w+b"), without denying other processes
    // any access. A handle already open is closed first.
    [[nodiscard]] bool OpenForWriting(const std::wstring& path) noexcept;

    // Reads from the current position to the end of the file.
    [[nodiscard]] bool ReadToEnd(Bytes& out) noexcept;

    // Writes data at the byte offset from the start of the file.
    [[nodiscard]] bool WriteAt(long offset, ByteSpan data) noexcept;

    // Moves the position to the byte offset from the start of the file.
    [[nodiscard]] bool Seek(long offset) noexcept;

    void Close() noexcept;
    [[nodiscard]] bool IsOpen() const noexcept { return file_ != nullptr; }

  private:
    std::FILE* file_ = nullptr;
};

}  // namespace qvn
