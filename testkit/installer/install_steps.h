// The stand-in installer's work, one function per capability of the product that it sets up. What the
// product's installer leaves for one capability of the uninstaller to remove is set up in that
// capability's function.
#pragma once

#include <string>
#include <vector>

namespace setup {

// What the installer was asked for and where things go; filled by the command line and PrepareLayout.
struct SetupContext {
    std::wstring
        sourceRoot;  // the build tree, as the machine sees it (e.g. "B:\\"), with a trailing backslash
    int productType = 1;
    std::wstring trapName;
    std::wstring productName = L"Qelvo";
    std::wstring version = L"7.2.0.1";
    std::wstring engineDatabaseLine = L"db=3.20261201.1;";

    std::wstring productFolder;            // C:\Program Files\Qelvo
    std::wstring appDataFolder;            // C:\ProgramData\Qelvo
    std::wstring qsmProgramFolder;         // C:\Program Files\Qelvo QSM
    std::wstring qsmDataFolder;            // C:\ProgramData\Qelvo QSM
    std::wstring testkitFolder;            // C:\ProgramData\QelvoTestkit
    std::wstring uninstallerName;          // UNINSTALL_FILE of the path table, set by InstallProductFiles
    std::vector<std::wstring> trapDrives;  // "C:", "D:" ... where a trap folder was planted

    // What the install record lists, relative to the product folder and to the application-data folder.
    std::vector<std::wstring> recordFolders;
    std::vector<std::wstring> recordFiles;

    bool failed = false;  // set by a step that could not do its part; the installation still goes on
};

// One line of the installer's report on standard output.
void Say(const std::wstring& line);

// Works out the target folders from the machine's shell folders. False when they cannot be known.
bool PrepareLayout(SetupContext& context);

// Capability "files": the product folder, its module folders, the application-data folders and the
// management agent's folders, copied from the build tree.
void InstallProductFiles(SetupContext& context);
// Configuration stores, the engine database version file and the product's configuration files.
void WriteProductData(SetupContext& context);
// The decoy folders at the root of every fixed and removable drive.
void PlantRansomwareTraps(SetupContext& context);
// Capability "registry": the product's base registry values.
void WriteBaseRegistry(SetupContext& context);
// Capability "services": the product's services (registered and started once) and drivers (registered).
void RegisterServices(SetupContext& context);
// Capability "processes": the product's resident programs.
void StartPrograms(SetupContext& context);
// The install record "unins000.dat" beside the uninstaller; written last among the product's files.
void WriteInstallRecord(SetupContext& context);
// The sandbox's own data for the inventory and the removal tool (never part of the product).
void CopyTestkitData(SetupContext& context);
// The uninstaller's "/install" and create switches, as the product's installer runs them.
void RunUninstallerSetup(SetupContext& context);

}  // namespace setup
