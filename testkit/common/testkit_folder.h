// The testkit's own folder on a sandbox machine: the installer's copies of the product's data, the removal
// tool, the journal, the popup answers and the trace. It is the test rig's, not the product's, so it stays
// at the same place whichever Windows the machine presents (XP keeps its common application data
// elsewhere), where scripts/sandbox and the inventory look for it.
#pragma once

namespace testkit {

inline constexpr wchar_t kTestkitFolder[] = L"C:\\ProgramData\\QelvoTestkit";

}  // namespace testkit
