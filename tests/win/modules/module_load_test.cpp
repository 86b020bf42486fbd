// How the program loads modules: one decision about the loader's search, taken by every module load.
#include "qvn/win/dll_search.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/install_control.h"
#include "modules/connector.h"
#include "modules/global_data.h"
#include "modules/path_module.h"
#include "modules/script_module.h"
#include "qvn/core/text_encoding.h"
#include "standin_folders.h"

namespace {

// Flags expected when the system can restrict the search: only the loaded module's own folder and
// System32 serve its imports.
constexpr DWORD kRestricted = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
// Flags expected otherwise: the usual search, altered to start from the loaded file's folder.
constexpr DWORD kLegacy = LOAD_WITH_ALTERED_SEARCH_PATH;

// A scratch subfolder. If it already exists it is reused, since CreateDirectoryW's failure is
// ignored.
std::wstring NewFolder(const std::wstring& name) {
    const std::wstring folder = pathtest::ScratchFolder() + L"\\" + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// An existing file of that name is overwritten (FALSE), so a case can copy the same dependency in
// again. On failure the message names the source.
void CopyInto(const std::wstring& source, const std::wstring& folder, const wchar_t* name) {
    ASSERT_TRUE(CopyFileW(source.c_str(), (folder + L"\\" + name).c_str(), FALSE)) << qvn::WideToUtf8(source);
}

// Full path of a built probe library in the program folder's load_probe subfolder.
std::wstring Probe(const wchar_t* name) { return pathtest::ProgramFolder() + L"\\load_probe\\" + name; }

constexpr const char* kSampleExports[] = {"Initialize"};
// The path module resolves this folder and file name to the file the connector loads:
// product\Util\qvsample.qvm in the test below.
constexpr ConnectorDeclaration kSampleModule{L"UTIL_FOLDER", L"SAMPLE_MODULE", kSampleExports, true};

// The connector pattern's load, as every product connector makes it.
class SampleConnector : public ModuleConnector {
  public:
    SampleConnector() : ModuleConnector(kSampleModule) {}
    // Unloading in the destructor means each use leaves no reference on the module behind.
    ~SampleConnector() { UnloadModule(); }
    bool Load() noexcept { return LoadModule(); }
};

// Every load the observer saw, as full path and flags. It is cleared before each loader and in
// TearDown.
std::vector<std::pair<std::wstring, DWORD>> g_loads;
void RecordLoad(const wchar_t* path, DWORD flags) { g_loads.emplace_back(path, flags); }

class ModuleLoadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pathtest::UseOwnJournal();
        // A global block of this process's own, so that no other test's product folder reaches it.
        static const std::wstring block = L"QvLoadTestBlock_" + std::to_wstring(GetCurrentProcessId());
        static const std::wstring mutex = L"QvLoadTestMutex_" + std::to_wstring(GetCurrentProcessId());
        ResetGlobalDataForTesting();
        SetGlobalDataNamesForTesting(block.c_str(), mutex.c_str());
    }
    static void TearDownTestSuite() {
        ResetGlobalDataForTesting();
        SetGlobalDataNamesForTesting(nullptr, nullptr);
    }
    // -1 hands the decision back to the system's own answer. Removing the observer keeps later
    // loads out of g_loads.
    void TearDown() override {
        qvn::SetRestrictedDllSearchForTesting(-1);
        qvn::SetModuleLoadObserverForTesting(nullptr);
        g_loads.clear();
    }
};

TEST_F(ModuleLoadTest, TheSystemsAnswerChoosesTheFlags) {
    qvn::SetRestrictedDllSearchForTesting(1);
    EXPECT_EQ(qvn::ModuleLoadFlags(), kRestricted);
    qvn::SetRestrictedDllSearchForTesting(0);
    EXPECT_EQ(qvn::ModuleLoadFlags(), kLegacy);
    // Wine, like Windows 8 and later, has SetDefaultDllDirectories.
    qvn::SetRestrictedDllSearchForTesting(-1);
    EXPECT_TRUE(qvn::HasRestrictedDllSearch());
    EXPECT_EQ(qvn::ModuleLoadFlags(), kRestricted);

    // A bare name or a relative path would let the search choose the file.
    for (const wchar_t* path : {L"ptl.qvm", L"Util\\ptl.qvm", L"\\ptl.qvm", L"C:ptl.qvm", L""}) {
        // Clearing the error first proves that the check sees the error set by this call and not
        // one left over from earlier.
        SetLastError(0);
        EXPECT_EQ(qvn::LoadModuleByFullPath(path), nullptr) << qvn::WideToUtf8(path);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

// A module's own folder and the system folder serve what it imports; a library of the same name on the
// PATH (or in the current directory, or in the program's folder) does not, where the system can restrict
// the search. Without that the usual search applies, which reaches the PATH.
TEST_F(ModuleLoadTest, AModulesImportsComeFromItsFolderAndTheSystemFolderOnly) {
    const std::wstring moduleFolder = NewFolder(L"probe_module");
    const std::wstring planted = NewFolder(L"probe_planted");
    CopyInto(Probe(L"qvloadprobe.dll"), moduleFolder, L"qvloadprobe.dll");
    CopyInto(Probe(L"qvloaddep.dll"), planted, L"qvloaddep.dll");
    wchar_t path[8192] = {};
    const DWORD length = GetEnvironmentVariableW(L"PATH", path, 8192);
    ASSERT_GT(length, 0u);
    // GetEnvironmentVariableW returns the needed size when the buffer is too small, so a length of
    // 8192 or more would mean a truncated PATH.
    ASSERT_LT(length, 8192u);
    const std::wstring savedPath(path, length);
    // The planted folder goes first on PATH, so the usual search finds the dependency there.
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (planted + L";" + savedPath).c_str()));
    const std::wstring module = moduleFolder + L"\\qvloadprobe.dll";

    struct Case {
        const char* name;
        int restricted;
        bool dependencyBesideTheModule;
        bool loads;
    };
    // Only the restricted search with the dependency on PATH alone fails to load. In each case
    // that loads, the dependency's file shows which folder served it.
    for (const Case& c : {Case{"restricted, planted on the PATH only", 1, false, false},
                          Case{"usual search, planted on the PATH only", 0, false, true},
                          Case{"restricted, beside the module", 1, true, true},
                          Case{"usual search, beside the module", 0, true, true}}) {
        SCOPED_TRACE(c.name);
        const std::wstring beside = moduleFolder + L"\\qvloaddep.dll";
        // Copying or deleting in every case keeps each case independent of the file the previous
        // one left. A failing delete of an absent file is ignored.
        if (c.dependencyBesideTheModule) {
            CopyInto(Probe(L"qvloaddep.dll"), moduleFolder, L"qvloaddep.dll");
        } else {
            DeleteFileW(beside.c_str());
        }
        qvn::SetRestrictedDllSearchForTesting(c.restricted);
        const HMODULE loaded = qvn::LoadModuleByFullPath(module);
        EXPECT_EQ(loaded != nullptr, c.loads);
        if (loaded != nullptr) {
            // The dependency is looked up by bare name among the loaded modules; its file path
            // tells which folder the loader took it from.
            const HMODULE dependency = GetModuleHandleW(L"qvloaddep.dll");
            ASSERT_NE(dependency, nullptr);
            wchar_t from[MAX_PATH] = {};
            GetModuleFileNameW(dependency, from, MAX_PATH);
            // Paths are compared in lower case, because the loader may report a different case for
            // the same file.
            EXPECT_EQ(
                qvn::AsciiLowerCase(from),
                qvn::AsciiLowerCase(c.dependencyBesideTheModule ? beside : planted + L"\\qvloaddep.dll"));
            FreeLibrary(loaded);
        }
        // The dependency must leave with the probe. Otherwise the next case would reuse the
        // already loaded copy instead of searching again.
        EXPECT_EQ(GetModuleHandleW(L"qvloaddep.dll"), nullptr);
    }
    SetEnvironmentVariableW(L"PATH", savedPath.c_str());
}

// Every way the program loads a module goes through the one decision: the path module, the connectors,
// the script module, the context-menu module's registration and the system libraries.
TEST_F(ModuleLoadTest, EveryLoaderUsesTheOneDecision) {
    const std::wstring product = pathtest::StageVariant(L"full");
    const std::wstring script = NewFolder(L"script");
    CopyInto(pathtest::BuiltModule(L"script\\pairs\\script.dll"), script, L"script.dll");
    CopyInto(pathtest::BuiltModule(L"script\\pairs\\script.scd"), script, L"script.scd");
    CopyInto(pathtest::BuiltModule(L"shellext\\qvshellext.dll"), product, L"qvshellext.dll");
    {
        // This line in the data file beside the context-menu module is what makes its registration
        // entry fail below. sizeof line - 1 leaves out the terminating zero.
        HANDLE data = CreateFileW((product + L"\\qvshellext.dat").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(data, INVALID_HANDLE_VALUE);
        const char line[] = "DllUnregisterServer=fail\r\n";
        DWORD written = 0;
        WriteFile(data, line, sizeof line - 1, &written, nullptr);
        CloseHandle(data);
    }
    const std::wstring util = product + L"\\Util";
    CreateDirectoryW(util.c_str(), nullptr);
    CopyInto(pathtest::BuiltModule(L"sample\\qvsample.qvm"), util, L"qvsample.qvm");

    // The name is used for the trace. The path is the file expected among the recorded loads; an
    // empty path means System32's netapi32.dll. The load callback receives the product and script
    // folders.
    struct Loader {
        const char* name;
        std::wstring path;
        void (*load)(const std::wstring& product, const std::wstring& script);
    };
    const Loader loaders[] = {
        {"path module", product + L"\\ptl.qvm",
         [](const std::wstring& folder, const std::wstring&) {
             pathtest::UnloadPathModuleCompletely();
             EXPECT_TRUE(PathModule::Load(folder));
         }},
        {"connector", product + L"\\Util\\qvsample.qvm",
         [](const std::wstring& folder, const std::wstring&) {
             // The connector finds its file through the path module, so the path module must be
             // initialised first.
             ASSERT_EQ(PathModule::Initialize(0, folder), 1);
             SampleConnector connector;
             EXPECT_TRUE(connector.Load());
         }},
        {"script module", script + L"\\script.dll",
         [](const std::wstring&, const std::wstring& folder) {
             std::wstring value;
             EXPECT_TRUE(ScriptModule(L"CommonData", folder, true).GetString(L"PRODUCT_NAME", value));
         }},
        {"context-menu module", product + L"\\qvshellext.dll",
         [](const std::wstring& folder, const std::wstring&) {
             // The entry fails on purpose, so that the machine's handler keys stay as they are.
             EXPECT_FALSE(InstallControl::CallRegistrationEntry(folder + L"\\qvshellext.dll", 0));
         }},
        {"system library", L"",
         [](const std::wstring&, const std::wstring&) {
             const HMODULE library = qvn::LoadSystemLibrary(L"netapi32.dll");
             EXPECT_NE(library, nullptr);
             if (library != nullptr) FreeLibrary(library);
         }},
    };
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    qvn::SetModuleLoadObserverForTesting(&RecordLoad);
    // Every loader runs under both answers, and every load it makes must carry the flags matching
    // that answer.
    for (const int restricted : {1, 0}) {
        qvn::SetRestrictedDllSearchForTesting(restricted);
        for (const Loader& loader : loaders) {
            SCOPED_TRACE(std::string(loader.name) + (restricted != 0 ? ", restricted" : ", usual search"));
            // Cleared so that only this loader's loads are checked.
            g_loads.clear();
            loader.load(product, script);
            const std::wstring expected =
                loader.path.empty() ? std::wstring(system) + L"\\netapi32.dll" : loader.path;
            // The signer check before a product module binds its system libraries through the same way.
            bool seen = false;
            // The expected file must appear at least once; other loads may be recorded alongside
            // it.
            for (const auto& load : g_loads) {
                seen = seen || qvn::AsciiLowerCase(load.first) == qvn::AsciiLowerCase(expected);
            }
            EXPECT_TRUE(seen) << qvn::WideToUtf8(expected);
            // Every recorded load is checked, not only the expected one.
            for (const auto& [path, flags] : g_loads) {
                EXPECT_EQ(flags, restricted != 0 ? kRestricted : kLegacy) << qvn::WideToUtf8(path);
            }
        }
    }
    qvn::SetModuleLoadObserverForTesting(nullptr);
    // Leaves the path module unloaded for later tests.
    pathtest::UnloadPathModuleCompletely();
}

}  // namespace
