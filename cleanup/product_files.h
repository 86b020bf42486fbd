// Removal of what the product put on disk: the install record's folders and files, the management agent's
// folders, the decoy folders on every drive, and the data folders of the install preparation; with the
// folder utilities these steps and the service steps use.
#pragma once

#include <string>
#include <vector>

#include "context/step_context.h"

namespace cleanup {

void DeleteProductFile(engine::StepContext& context) noexcept;
void DeleteAgentSrvFile(engine::StepContext& context) noexcept;
void DeleteRansomwareTrap(engine::StepContext& context) noexcept;
void DeleteUpdateFolder(engine::StepContext& context) noexcept;
void PrepareDataFolders(engine::StepContext& context) noexcept;

// True when the folder or any folder below it holds a file.
bool FolderHasFiles(std::wstring folder) noexcept;
// The roots ("C:\") of the fixed and removable drives from C: on, in drive order; replaces the list.
std::vector<std::wstring>& GetLocalDriveRoots(engine::StepContext& context,
                                              std::vector<std::wstring>& roots) noexcept;
// Copies (or moves) the folder's tree into the target folder, creating what is missing.
void CopyFolderTree(const std::wstring& source, const std::wstring& target, bool move) noexcept;
// Removes the path's parent folders upwards while they are empty.
void RemoveEmptyParentFolders(const std::wstring& path) noexcept;

}  // namespace cleanup
