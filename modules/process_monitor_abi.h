// How the process-monitor module hands its process list to the uninstaller: plain C layouts, because the
// module and the program each carry their own C++ runtime and may share no library object.
//
// "GetProcesses"(QvPmProcessList** list) fills the pointer with a list that the module owns and returns
// non-zero; the caller reads it and hands it back with "ReleaseProcesses"(list). Every pointer inside
// the list stays valid until then. All exports use the C calling convention.
#pragma once

#include <cstdint>

extern "C" {

// One running process. Paths are NUL-terminated UTF-16 text; pathLength counts its characters without
// the terminator. threadIds lists threadCount thread ids (the record's nested collection).
struct QvPmProcessRecord {
    std::uint32_t processId;
    std::uint32_t kind;
    const wchar_t* exePath;
    std::uint32_t pathLength;
    std::uint32_t parentProcessId;
    const std::uint32_t* threadIds;
    std::uint32_t threadCount;
    std::uint32_t sessionId;
    std::uint32_t basePriority;
};

// The list: recordSize is sizeof(QvPmProcessRecord) as the module was built, so that a reader can
// refuse a list whose layout it does not know.
struct QvPmProcessList {
    std::uint32_t recordSize;
    std::uint32_t count;
    const QvPmProcessRecord* records;
};

}  // extern "C"

namespace qvpm {

// Kind codes. Records of the system's own pseudo-processes (no image file: the idle and the system
// process) carry kKindSystem, and the uninstaller's walks pass over them.
inline constexpr std::uint32_t kKindProcess = 1;
inline constexpr std::uint32_t kKindSystem = 16;

// "GetExePathByPid"(process id, buffer, buffer length in characters) writes the process's full image
// path and returns non-zero; 0 when the process is gone or the path does not fit.
inline constexpr std::uint32_t kExePathBufferLength = 32768;

}  // namespace qvpm
