// The sandbox's Windows Firewall stand-ins: netsh.exe and the COM server, over the registry store they
// share. They run in the test run's shared prefix with the store in a scratch key of HKCU and a scratch
// service of the service host as "the firewall service" (the environment seams of firewall_store.h); the
// XP personality is Wine's own per-program version setting, on a copy of netsh.exe under a name of its own.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <initguid.h>
#include <netfw.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvn/win/unique_handle.h"
#include "testkit/journal/journal.h"
#include "testkit/platform/firewall_store.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

namespace fw = testkit::firewall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr DWORD kWaitMs = 20000;

// The stand-ins are built in the folder above the test program.
std::wstring PlatformFile(const wchar_t* name) {
    const std::wstring folder = testsupport::ProgramFolder();
    return folder.substr(0, folder.find_last_of(L'\\')) + L"\\" + name;
}

std::wstring TempFolder() {
    wchar_t path[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, path);
    std::wstring folder = path;
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

// Runs the program with exactly this command line and answers its exit status (99 when it did not end).
DWORD RunProgram(const std::wstring& program, const std::wstring& arguments) {
    const testsupport::RunResult result =
        testsupport::Run(program, testsupport::QuotedCommandLine(program, arguments), kWaitMs);
    if (!result.started) {
        ADD_FAILURE() << "cannot start " << Narrow(program) << " (error " << result.error << ")";
        return 99;
    }
    return result.ended ? result.exitCode.value_or(99) : 99;
}

std::vector<std::wstring> RuleTexts() {
    std::vector<fw::Rule> rules;
    EXPECT_EQ(fw::Store::ReadRules(rules), ERROR_SUCCESS);
    std::vector<std::wstring> texts;
    for (const fw::Rule& rule : rules) texts.push_back(fw::RuleText(rule));
    return texts;
}

std::vector<std::wstring> AuthorizedTexts() {
    std::vector<fw::AuthorizedApplication> applications;
    EXPECT_EQ(fw::Store::ReadAuthorized(applications), ERROR_SUCCESS);
    std::vector<std::wstring> texts;
    for (const fw::AuthorizedApplication& application : applications)
        texts.push_back(fw::AuthorizedText(application));
    return texts;
}

class ServiceManager {
  public:
    ServiceManager() : handle_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
    ~ServiceManager() {
        if (handle_ != nullptr) CloseServiceHandle(handle_);
    }
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;
    [[nodiscard]] SC_HANDLE get() const { return handle_; }

  private:
    SC_HANDLE handle_;
};

bool WaitForState(SC_HANDLE service, DWORD wanted) {
    SERVICE_STATUS status{};
    bool queried = true;
    const bool reached = testsupport::WaitUntil(
        [&] {
            queried = QueryServiceStatus(service, &status) != FALSE;
            return !queried || status.dwCurrentState == wanted;
        },
        kWaitMs, 50);
    return reached && queried;
}

// A scratch firewall: the store in a key of its own, a running service of its own, a journal of its own.
class FirewallStandIns : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::wstring id = std::to_wstring(GetCurrentProcessId());
        storeKey_ = L"Software\\QelvoTestkit\\FirewallStandIns_" + id;
        // A service name of this test alone: the service that the test before deleted is gone only once
        // its process has ended and every handle to it is closed, and until then its name cannot be used.
        static int testNumber = 0;
        serviceName_ = L"QvTestFirewall_" + id + L"_" + std::to_wstring(++testNumber);
        journal_ = TempFolder() + L"\\qv_firewall_standins_" + id + L".log";
        DeleteFileW(journal_.c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, storeKey_.c_str());
        SetEnvironmentVariableW(L"QV_FIREWALL_POLICY_KEY", storeKey_.c_str());
        SetEnvironmentVariableW(L"QV_FIREWALL_SERVICE", serviceName_.c_str());
        SetEnvironmentVariableW(testkit::kJournalVariable, journal_.c_str());

        const std::wstring image = L"\"" + PlatformFile(L"qvtestfwsvc.exe") + L"\"";
        service_ =
            CreateServiceW(manager_.get(), serviceName_.c_str(), serviceName_.c_str(), SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service_, nullptr) << "CreateServiceW failed: " << GetLastError();
        StartFirewall();

        // A program that exists, for the additions that insist on one.
        program_ = TempFolder() + L"\\qv_firewall_program_" + id + L".exe";
        qvn::UniqueFile file{
            CreateFileW(program_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)};
        ASSERT_TRUE(file);
        netsh_ = PlatformFile(L"netsh.exe");
    }

    void TearDown() override {
        if (service_ != nullptr) {
            SERVICE_STATUS status{};
            ControlService(service_, SERVICE_CONTROL_STOP, &status);
            WaitForState(service_, SERVICE_STOPPED);
            DeleteService(service_);
            CloseServiceHandle(service_);
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, storeKey_.c_str());
        DeleteFileW(program_.c_str());
        DeleteFileW(journal_.c_str());
        SetEnvironmentVariableW(L"QV_FIREWALL_POLICY_KEY", nullptr);
        SetEnvironmentVariableW(L"QV_FIREWALL_SERVICE", nullptr);
        SetEnvironmentVariableW(testkit::kJournalVariable, nullptr);
    }

    void StartFirewall() {
        ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << "StartServiceW failed: " << GetLastError();
        ASSERT_TRUE(WaitForState(service_, SERVICE_RUNNING));
    }
    void StopFirewall() {
        SERVICE_STATUS status{};
        ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
        ASSERT_TRUE(WaitForState(service_, SERVICE_STOPPED));
    }

    std::wstring Rule(const wchar_t* direction, const std::wstring& program, const std::wstring& name,
                      const std::wstring& more = L"", const std::wstring& group = L"") const {
        return fw::RuleFormatVersion() + L"|Action=Allow|Active=TRUE|Dir=" + direction + more + L"|App=" +
               program + L"|Name=" + name + L"|" + (group.empty() ? L"" : L"EmbedCtxt=" + group + L"|");
    }

    ServiceManager manager_;
    SC_HANDLE service_ = nullptr;
    std::wstring storeKey_;
    std::wstring serviceName_;
    std::wstring journal_;
    std::wstring program_;
    std::wstring netsh_;
};

// The uninstaller's commands, in the order a removal and an install use them: each keeps the rules where
// Windows keeps them, in Windows' text form, and answers as netsh does.
TEST_F(FirewallStandIns, NetshKeepsTheRulesOfTheProductsCommands) {
    const std::wstring name = L"Qelvo Anti-Malware Test";
    const std::wstring other = L"C:\\Program Files\\Qelvo QSM\\QsmAgent.exe";
    struct Step {
        std::wstring arguments;
        DWORD status;
        std::vector<std::wstring> rules;
    };
    const std::wstring add = L"advfirewall firewall add rule dir=";
    const std::wstring named = L" action=allow name=\"" + name + L"\" program=\"";
    const std::vector<Step> steps = {
        {add + L"in" + named + program_ + L"\"", 0, {Rule(L"In", program_, name)}},
        {add + L"out" + named + program_ + L"\"",
         0,
         {Rule(L"In", program_, name), Rule(L"Out", program_, name)}},
        // netsh lets a program through that is not there.
        {add + L"in" + named + other + L"\"",
         0,
         {Rule(L"In", program_, name), Rule(L"Out", program_, name), Rule(L"In", other, name)}},
        // A deletion for a program takes the rules of both directions of that program only.
        {L"advfirewall firewall delete rule name=\"" + name + L"\" program=\"" + program_ + L"\"",
         0,
         {Rule(L"In", other, name)}},
        {L"advfirewall firewall delete rule name=\"" + name + L"\"", 0, {}},
        {L"advfirewall firewall delete rule name=\"" + name + L"\"", 1, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(Narrow(step.arguments));
        EXPECT_EQ(RunProgram(netsh_, step.arguments), step.status);
        std::vector<std::wstring> rules = RuleTexts();
        // The store keeps no order of its own: compare as sets.
        std::vector<std::wstring> expected = step.rules;
        std::sort(rules.begin(), rules.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rules, expected);
    }
    const std::vector<testkit::JournalEntry> journal = testkit::ReadJournal(journal_);
    ASSERT_EQ(journal.size(), steps.size());
    EXPECT_EQ(journal[0].module, L"netsh.exe");
    EXPECT_EQ(journal[0].exportName, L"Command");
    EXPECT_THAT(journal[5].arguments, ElementsAre(steps[5].arguments, L"1"));
}

// Anything but the commands the uninstaller sends is refused as netsh refuses a command it does not know,
// and changes nothing; so is every command while the firewall service is stopped.
TEST_F(FirewallStandIns, NetshRefusesOtherCommands) {
    ASSERT_EQ(
        RunProgram(netsh_,
                   L"advfirewall firewall add rule dir=in action=allow name=\"Kept\" program=\"C:\\k.exe\""),
        0u);
    const std::vector<std::wstring> before = RuleTexts();
    const wchar_t* const refused[] = {
        L"",
        L"advfirewall firewall show rule name=all",
        L"advfirewall firewall delete rule name=all",
        L"advfirewall firewall delete rule name=\"\"",
        L"advfirewall firewall delete rule name=Kept",
        L"advfirewall firewall delete rule name=\"Kept\" dir=in",
        L"advfirewall firewall delete rule  name=\"Kept\"",
        L"ADVFIREWALL firewall delete rule name=\"Kept\"",
        L"advfirewall firewall add rule dir=in action=allow name=\"Kept\"",
        L"advfirewall firewall add rule dir=in action=block name=\"Kept\" program=\"C:\\k.exe\"",
        L"advfirewall firewall add rule dir=in action=allow name=\"Kept\" program=\"C:\\k.exe\" protocol=tcp",
        L"advfirewall firewall add rule dir=both action=allow name=\"Kept\" program=\"C:\\k.exe\"",
        L"advfirewall firewall add rule action=allow dir=in name=\"Kept\" program=\"C:\\k.exe\"",
        // The context of Windows XP is not served on a later Windows.
        L"firewall delete allowedprogram \"C:\\k.exe\"",
    };
    for (const wchar_t* arguments : refused) {
        SCOPED_TRACE(Narrow(arguments));
        EXPECT_EQ(RunProgram(netsh_, arguments), 1u);
        EXPECT_EQ(RuleTexts(), before);
    }

    StopFirewall();
    EXPECT_EQ(RunProgram(netsh_, L"advfirewall firewall delete rule name=\"Kept\""), 1u);
    EXPECT_EQ(RuleTexts(), before);
    StartFirewall();
    EXPECT_EQ(RunProgram(netsh_, L"advfirewall firewall delete rule name=\"Kept\""), 0u);
    EXPECT_THAT(RuleTexts(), IsEmpty());
}

// On Windows XP netsh has the "firewall" context and the authorised applications of the current profile.
TEST_F(FirewallStandIns, NetshOnWindowsXpKeepsTheAuthorisedApplications) {
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const std::wstring copyName = L"netsh_xp_" + id + L".exe";
    const std::wstring copy = TempFolder() + L"\\" + copyName;
    ASSERT_TRUE(CopyFileW(netsh_.c_str(), copy.c_str(), FALSE));
    const std::wstring appDefaults = L"Software\\Wine\\AppDefaults\\" + copyName;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, appDefaults.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const wchar_t version[] = L"winxp";
    RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version);
    RegCloseKey(key);

    std::wstring upper = program_;
    CharUpperW(upper.data());
    struct Step {
        std::wstring arguments;
        DWORD status;
        std::vector<std::wstring> applications;
    };
    const std::wstring entry = program_ + L":*:Enabled:Qelvo";
    const std::vector<Step> steps = {
        {L"firewall add allowedprogram \"" + program_ + L"\" Qelvo", 0, {entry}},
        // Once only, whatever the letter case.
        {L"firewall add allowedprogram \"" + upper + L"\" Qelvo", 0, {upper + L":*:Enabled:Qelvo"}},
        // netsh reads one word as the name; the next word would be the mode.
        {L"firewall add allowedprogram \"" + program_ + L"\" Qelvo Anti-Malware",
         1,
         {upper + L":*:Enabled:Qelvo"}},
        // Only a program that exists is let through.
        {L"firewall add allowedprogram \"C:\\missing\\nothing.exe\" Qelvo", 1, {upper + L":*:Enabled:Qelvo"}},
        {L"advfirewall firewall delete rule name=\"Qelvo\"", 1, {upper + L":*:Enabled:Qelvo"}},
        {L"firewall delete allowedprogram \"" + program_ + L"\"", 0, {}},
        {L"firewall delete allowedprogram \"" + program_ + L"\"", 1, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(Narrow(step.arguments));
        EXPECT_EQ(RunProgram(copy, step.arguments), step.status);
        EXPECT_EQ(AuthorizedTexts(), step.applications);
    }
    EXPECT_THAT(RuleTexts(), IsEmpty());
    RegDeleteTreeW(HKEY_CURRENT_USER, appDefaults.c_str());
    DeleteFileW(copy.c_str());
}

// The COM server, loaded as COM loads an in-process server.
class FirewallComServer : public FirewallStandIns {
  protected:
    void SetUp() override {
        FirewallStandIns::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        library_.Reset(LoadLibraryW(PlatformFile(L"qvtestfw.dll").c_str()));
        ASSERT_TRUE(library_);
        getClassObject_ = reinterpret_cast<decltype(getClassObject_)>(
            reinterpret_cast<void*>(GetProcAddress(library_.get(), "DllGetClassObject")));
        canUnloadNow_ = reinterpret_cast<decltype(canUnloadNow_)>(
            reinterpret_cast<void*>(GetProcAddress(library_.get(), "DllCanUnloadNow")));
        ASSERT_NE(getClassObject_, nullptr);
        ASSERT_NE(canUnloadNow_, nullptr);
    }
    void TearDown() override {
        // Every object the tests got was released.
        if (canUnloadNow_ != nullptr) {
            EXPECT_EQ(canUnloadNow_(), S_OK);
        }
        library_.Reset();
        CoUninitialize();
        FirewallStandIns::TearDown();
    }

    template <typename Interface>
    HRESULT Create(REFCLSID classId, Interface** object) {
        IClassFactory* factory = nullptr;
        HRESULT result = getClassObject_(classId, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(result)) return result;
        result = factory->CreateInstance(nullptr, __uuidof(Interface), reinterpret_cast<void**>(object));
        factory->Release();
        return result;
    }

    INetFwRules* Rules() {
        INetFwPolicy2* policy = nullptr;
        EXPECT_EQ(Create(CLSID_NetFwPolicy2, &policy), S_OK);
        if (policy == nullptr) return nullptr;
        INetFwRules* rules = nullptr;
        EXPECT_EQ(policy->get_Rules(&rules), S_OK);
        policy->Release();
        return rules;
    }

    // The application names of the rules the enumeration hands out, with their directions.
    std::vector<std::wstring> Enumerated(INetFwRules* rules) {
        std::vector<std::wstring> found;
        IUnknown* unknown = nullptr;
        EXPECT_EQ(rules->get__NewEnum(&unknown), S_OK);
        if (unknown == nullptr) return found;
        IEnumVARIANT* items = nullptr;
        EXPECT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
        unknown->Release();
        if (items == nullptr) return found;
        for (;;) {
            VARIANT item;
            VariantInit(&item);
            ULONG fetched = 0;
            if (items->Next(1, &item, &fetched) != S_OK || fetched != 1) break;
            EXPECT_EQ(item.vt, VT_DISPATCH);
            INetFwRule* rule = nullptr;
            item.pdispVal->QueryInterface(__uuidof(INetFwRule), reinterpret_cast<void**>(&rule));
            VariantClear(&item);
            if (rule == nullptr) continue;
            BSTR application = nullptr;
            NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_MAX;
            rule->get_ApplicationName(&application);
            rule->get_Direction(&direction);
            found.push_back(std::wstring(application != nullptr ? application : L"") +
                            (direction == NET_FW_RULE_DIR_IN ? L" in" : L" out"));
            SysFreeString(application);
            rule->Release();
        }
        items->Release();
        return found;
    }

    qvn::UniqueLibrary library_;
    HRESULT(STDAPICALLTYPE* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow_)() = nullptr;
};

// The rule list over the store: a rule set through its properties is stored in the text form netsh writes,
// netsh's rules are listed, and the list's look-up and removal go by name.
TEST_F(FirewallComServer, RuleListSharesTheStoreWithNetsh) {
    ASSERT_EQ(
        RunProgram(netsh_,
                   L"advfirewall firewall add rule dir=in action=allow name=\"Netsh\" program=\"C:\\n.exe\""),
        0u);
    INetFwRules* rules = Rules();
    ASSERT_NE(rules, nullptr);

    INetFwRule* rule = nullptr;
    ASSERT_EQ(Create(CLSID_NetFwRule, &rule), S_OK);
    BSTR name = SysAllocString(L"Qelvo Anti-Malware Test");
    BSTR application = SysAllocString(program_.c_str());
    EXPECT_EQ(rule->put_Name(name), S_OK);
    EXPECT_EQ(rule->put_Action(NET_FW_ACTION_ALLOW), S_OK);
    EXPECT_EQ(rule->put_Direction(NET_FW_RULE_DIR_OUT), S_OK);
    EXPECT_EQ(rule->put_ApplicationName(application), S_OK);
    EXPECT_EQ(rule->put_Profiles(fw::kAllProfiles), S_OK);
    EXPECT_EQ(rule->put_Protocol(6), S_OK);
    EXPECT_EQ(rule->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_EQ(rule->put_Grouping(name), S_OK);
    // What the stand-in does not implement says so.
    BSTR ports = SysAllocString(L"80");
    EXPECT_EQ(rule->put_LocalPorts(ports), E_NOTIMPL);
    SysFreeString(ports);
    EXPECT_EQ(rules->Add(rule), S_OK);
    rule->Release();

    std::vector<std::wstring> texts = RuleTexts();
    std::sort(texts.begin(), texts.end());
    EXPECT_THAT(texts, ElementsAre(Rule(L"In", L"C:\\n.exe", L"Netsh"),
                                   Rule(L"Out", program_, L"Qelvo Anti-Malware Test", L"|Protocol=6",
                                        L"Qelvo Anti-Malware Test")));
    std::vector<std::wstring> listed = Enumerated(rules);
    std::sort(listed.begin(), listed.end());
    EXPECT_THAT(listed, ElementsAre(L"C:\\n.exe in", program_ + L" out"));
    LONG count = 0;
    EXPECT_EQ(rules->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);

    // A rule of the list is read-only here.
    INetFwRule* found = nullptr;
    EXPECT_EQ(rules->Item(name, &found), S_OK);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->put_Name(name), E_NOTIMPL);
    found->Release();

    EXPECT_EQ(rules->Remove(name), S_OK);
    EXPECT_EQ(rules->Remove(name), S_OK);
    EXPECT_EQ(rules->Item(name, &found), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_THAT(RuleTexts(), ElementsAre(Rule(L"In", L"C:\\n.exe", L"Netsh")));
    SysFreeString(name);
    SysFreeString(application);
    rules->Release();

    INetFwPolicy2* policy = nullptr;
    ASSERT_EQ(Create(CLSID_NetFwPolicy2, &policy), S_OK);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_EQ(policy->get_FirewallEnabled(NET_FW_PROFILE2_PUBLIC, &enabled), E_NOTIMPL);
    // The firewall's calls fail while its service is stopped.
    StopFirewall();
    INetFwRules* unreachable = nullptr;
    EXPECT_EQ(policy->get_Rules(&unreachable), HRESULT_FROM_WIN32(EPT_S_NOT_REGISTERED));
    EXPECT_EQ(unreachable, nullptr);
    policy->Release();
}

// Windows XP's objects: the current profile's authorised applications, by program path.
TEST_F(FirewallComServer, AuthorisedApplicationsOfTheCurrentProfile) {
    INetFwMgr* manager = nullptr;
    ASSERT_EQ(Create(CLSID_NetFwMgr, &manager), S_OK);
    INetFwPolicy* policy = nullptr;
    ASSERT_EQ(manager->get_LocalPolicy(&policy), S_OK);
    INetFwProfile* profile = nullptr;
    ASSERT_EQ(policy->get_CurrentProfile(&profile), S_OK);
    INetFwAuthorizedApplications* applications = nullptr;
    ASSERT_EQ(profile->get_AuthorizedApplications(&applications), S_OK);

    INetFwAuthorizedApplication* application = nullptr;
    ASSERT_EQ(Create(CLSID_NetFwAuthorizedApplication, &application), S_OK);
    BSTR image = SysAllocString(program_.c_str());
    BSTR name = SysAllocString(L"Qelvo Anti-Malware Test");
    EXPECT_EQ(application->put_ProcessImageFileName(image), S_OK);
    EXPECT_EQ(application->put_Name(name), S_OK);
    EXPECT_EQ(applications->Add(application), S_OK);
    application->Release();
    EXPECT_THAT(AuthorizedTexts(), ElementsAre(program_ + L":*:Enabled:Qelvo Anti-Malware Test"));

    std::wstring upper = program_;
    CharUpperW(upper.data());
    BSTR upperImage = SysAllocString(upper.c_str());
    INetFwAuthorizedApplication* found = nullptr;
    EXPECT_EQ(applications->Item(upperImage, &found), S_OK);
    ASSERT_NE(found, nullptr);
    BSTR foundName = nullptr;
    EXPECT_EQ(found->get_Name(&foundName), S_OK);
    EXPECT_STREQ(foundName, L"Qelvo Anti-Malware Test");
    SysFreeString(foundName);
    found->Release();

    EXPECT_EQ(applications->Remove(upperImage), S_OK);
    EXPECT_EQ(applications->Remove(upperImage), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_THAT(AuthorizedTexts(), IsEmpty());
    EXPECT_THAT(RuleTexts(), IsEmpty());
    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_EQ(profile->get_FirewallEnabled(&enabled), E_NOTIMPL);

    const std::vector<testkit::JournalEntry> journal = testkit::ReadJournal(journal_);
    std::vector<std::wstring> calls;
    for (const testkit::JournalEntry& entry : journal) calls.push_back(entry.exportName);
    EXPECT_THAT(calls, ElementsAre(L"AuthorizedApplications.Add", L"AuthorizedApplications.Item",
                                   L"AuthorizedApplications.Remove", L"AuthorizedApplications.Remove",
                                   L"NotImplemented"));
    SysFreeString(image);
    SysFreeString(name);
    SysFreeString(upperImage);
    applications->Release();
    profile->Release();
    policy->Release();
    manager->Release();
}

// The uninstaller's combase.dll answers CoInitializeSecurity as Windows does, where Wine's own says S_OK
// whatever the state of COM. It is loaded here under a name of its own beside a copy of Wine's combase,
// and used on a thread of its own, through its own exports only.
TEST(ComSecurity, AnswersAsWindows) {
    const std::wstring folder = TempFolder() + L"\\qv_comsecurity_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    wchar_t system[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\combase.dll").c_str(),
                          (folder + L"\\qvcombase.dll").c_str(), FALSE));
    ASSERT_TRUE(
        CopyFileW(PlatformFile(L"combase.dll").c_str(), (folder + L"\\qvcomsecurity.dll").c_str(), FALSE));
    {
        // The forwarded exports find Wine's copy by its module name once it is loaded (in a machine it
        // lies in the system folder).
        qvn::UniqueLibrary real{LoadLibraryW((folder + L"\\qvcombase.dll").c_str())};
        ASSERT_TRUE(real) << "error " << GetLastError();
        qvn::UniqueLibrary shim{LoadLibraryExW((folder + L"\\qvcomsecurity.dll").c_str(), nullptr,
                                               LOAD_WITH_ALTERED_SEARCH_PATH)};
        ASSERT_TRUE(shim) << "error " << GetLastError();
        struct Calls {
            HRESULT(WINAPI* security)
            (PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*, void*, DWORD, DWORD, void*, DWORD,
             void*);
            HRESULT(WINAPI* initialize)(void*, DWORD);
            void(WINAPI* uninitialize)();
            std::vector<HRESULT> results;
        } calls{};
        calls.security = reinterpret_cast<decltype(calls.security)>(
            reinterpret_cast<void*>(GetProcAddress(shim.get(), "CoInitializeSecurity")));
        calls.initialize = reinterpret_cast<decltype(calls.initialize)>(
            reinterpret_cast<void*>(GetProcAddress(shim.get(), "CoInitializeEx")));
        calls.uninitialize = reinterpret_cast<decltype(calls.uninitialize)>(
            reinterpret_cast<void*>(GetProcAddress(shim.get(), "CoUninitialize")));
        ASSERT_NE(calls.security, nullptr);
        ASSERT_NE(calls.initialize, nullptr);
        ASSERT_NE(calls.uninitialize, nullptr);
        // What the firewall rule object does: ask, start COM when it is not started, ask again.
        const auto thread = [](void* context) -> DWORD {
            Calls& c = *static_cast<Calls*>(context);
            const auto ask = [&c] {
                return c.security(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
            };
            c.results.push_back(ask());
            c.results.push_back(c.initialize(nullptr, COINIT_MULTITHREADED));
            c.results.push_back(ask());
            c.results.push_back(ask());
            c.uninitialize();
            return 0;
        };
        qvn::UniqueHandle worker{CreateThread(nullptr, 0, thread, &calls, 0, nullptr)};
        ASSERT_TRUE(worker);
        ASSERT_EQ(WaitForSingleObject(worker.get(), kWaitMs), WAIT_OBJECT_0);
        EXPECT_THAT(calls.results, ElementsAre(CO_E_NOTINITIALIZED, S_OK, S_OK, RPC_E_TOO_LATE));
    }
    DeleteFileW((folder + L"\\qvcomsecurity.dll").c_str());
    DeleteFileW((folder + L"\\qvcombase.dll").c_str());
    RemoveDirectoryW(folder.c_str());
}

// Windows' rule text form, read and written.
TEST(FirewallRuleText, ReadsAndWritesWindowsForm) {
    const std::wstring version = fw::RuleFormatVersion();
    struct Case {
        const wchar_t* text;
        bool valid;
    };
    const Case cases[] = {
        {L"v2.10|Action=Allow|Active=TRUE|Dir=In|App=C:\\a.exe|Name=N|", true},
        {L"v2.30|Action=Block|Active=FALSE|Dir=Out|Protocol=17|Profile=Private|Profile=Public|LPort=53|App=C:"
         L"\\b.exe|"
         L"Name=N|Desc=D|EmbedCtxt=G|",
         true},
        {L"v2.10|Action=Allow|Dir=Up|Name=N|", false},
        {L"v2.10|Action=Maybe|Name=N|", false},
        {L"v2.10|Protocol=tcp|Name=N|", false},
        {L"v2.10|Profile=Home|Name=N|", false},
        {L"v2.10|Name|", false},
        {L"v1.0|Action=Allow|Name=N|", false},
        {L"C:\\a.exe:*:Enabled:N", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        const std::optional<fw::Rule> rule = fw::ParseRuleText(c.text);
        ASSERT_EQ(rule.has_value(), c.valid);
        if (!c.valid) continue;
        // Written again under this Windows's version, the text is the same.
        const std::wstring text = c.text;
        EXPECT_EQ(fw::RuleText(*rule), version + text.substr(text.find(L'|')));
    }
    const std::optional<fw::Rule> rule = fw::ParseRuleText(cases[1].text);
    ASSERT_TRUE(rule.has_value());
    EXPECT_FALSE(rule->allow);
    EXPECT_FALSE(rule->active);
    EXPECT_EQ(rule->direction, fw::kDirectionOut);
    EXPECT_EQ(rule->protocol, 17);
    EXPECT_EQ(rule->profiles, 6);
    EXPECT_EQ(rule->application, L"C:\\b.exe");
    EXPECT_EQ(rule->grouping, L"G");
    EXPECT_THAT(rule->otherFields, ElementsAre(L"LPort=53"));

    fw::Rule piped;
    piped.name = L"a|b";
    EXPECT_EQ(fw::RuleText(piped), L"");

    const std::optional<fw::AuthorizedApplication> application =
        fw::ParseAuthorizedText(L"C:\\x y\\a.exe", L"C:\\x y\\a.exe:LocalSubNet:Disabled:Some: Name");
    ASSERT_TRUE(application.has_value());
    EXPECT_EQ(application->scope, L"LocalSubNet");
    EXPECT_FALSE(application->enabled);
    EXPECT_EQ(application->name, L"Some: Name");
    EXPECT_FALSE(fw::ParseAuthorizedText(L"C:\\a.exe", L"C:\\b.exe:*:Enabled:N").has_value());
    EXPECT_FALSE(fw::ParseAuthorizedText(L"C:\\a.exe", L"C:\\a.exe:*:On:N").has_value());
}

}  // namespace
