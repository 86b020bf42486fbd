// Stand-in product folders and helper programs for the guard and launch-origin tests.
#pragma once

#include <windows.h>

#include <string>

namespace guardtest {

// A product folder below this process's scratch folder: the signed path module with a data file whose
// "SYSTEM" and "WINDOWS" folders lie inside the product folder ("Windows\System32" and "Windows"), the
// configuration module in "Util" with an empty "Config", and the given process-monitor module (a full
// path; none when empty) as "RealtimeWatch\qvpm.qvm".
std::wstring StageProduct(const std::wstring& name, const std::wstring& processMonitor);

// The product folder shared by the tests of this program, staged once; the path module is started on it.
const std::wstring& SharedProduct();

// Built files: the stand-in process-monitor module, a test variant of it ("unsigned", "old", "partial"),
// the removal tool, a test launcher ("unsigned", "drumlane", "foreign") and the origin check's child.
std::wstring StandinProcessMonitor();
std::wstring ProcessMonitorVariant(const std::wstring& variant);
std::wstring RemovalTool();
std::wstring Launcher(const std::wstring& variant);
std::wstring OriginChild();

// Copies a file, making the target's folders first.
bool CopyInto(const std::wstring& source, const std::wstring& target);

// Whole files as UTF-8 bytes.
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// Starts a program with the command line and waits for it: its exit status, or -1 when it did not start.
int RunAndWait(const std::wstring& program, const std::wstring& commandLine);

}  // namespace guardtest
