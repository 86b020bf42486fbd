// Test folders holding copies of the stand-in path module's variants, and the journal of this process.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "testkit/journal/journal.h"

namespace pathtest {

// The folder of the running test program.
std::wstring ProgramFolder();

// Points the journal at a file of this process's own and makes its scratch folder below C:\.
void UseOwnJournal();
std::wstring ScratchFolder();

// A new folder below the scratch folder holding the variant's "ptl.qvm" and "ptl.dat".
std::wstring StageVariant(const std::wstring& variant);

// The full path of a built stand-in module (e.g. L"sample\\qvsample.qvm").
std::wstring BuiltModule(const std::wstring& relativePath);

// Frees the path module until the process no longer holds it, and clears the table.
void UnloadPathModuleCompletely();

// Journal lines written by this process since the mark.
std::size_t JournalMark();
std::vector<testkit::JournalEntry> JournalSince(std::size_t mark);

}  // namespace pathtest
