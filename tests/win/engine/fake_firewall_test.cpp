// The fake Windows Firewall that the firewall rule object's tests stand on: what goes in through its COM
// interfaces must show in its State field by field, enumeration must behave as IEnumVARIANT does (and
// fail where it is told to), and every object it hands out must be gone once its holders release it.
#include "tests/win/engine/fake_firewall.h"

#include <netfw.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Microsoft::WRL::ComPtr;
using ::testing::ElementsAre;

// A BSTR argument or result, freed at the end of its scope.
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : text_(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(text_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    operator BSTR() const { return text_; }
    // Out frees the held string first, so a Bstr can take a getter's result again without leaking,
    // and a getter that writes nothing leaves it null.
    BSTR* Out() {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    // A null string reads as "(null)", so a getter that wrote nothing fails visibly in the
    // comparison; SysStringLen keeps the whole counted length.
    std::wstring Text() const {
        return text_ != nullptr ? std::wstring(text_, SysStringLen(text_)) : L"(null)";
    }

  private:
    BSTR text_ = nullptr;
};

// ReleaseAndGetAddressOf drops any fake the pointer held before, which would otherwise stay alive
// and fail TearDown's count.
template <typename Interface>
HRESULT Create(REFCLSID classId, REFIID interfaceId, ComPtr<Interface>& object) {
    return fakefw::CreateObject(classId, interfaceId,
                                reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()));
}

// Only name and application are set; every other field keeps Rule's zero defaults.
fakefw::Rule NamedRule(const wchar_t* name, const wchar_t* application = L"") {
    fakefw::Rule rule;
    rule.name = name;
    rule.application = application;
    return rule;
}

// Every test starts from an empty firewall and must leave no fake alive.
class FakeFirewallTest : public ::testing::Test {
  protected:
    // The reset must happen before any fake is made, or the count of live objects would be lost.
    void SetUp() override { fakefw::Firewall() = fakefw::State{}; }
    // A fake still referenced anywhere (a leaked VARIANT, a held ComPtr) keeps liveObjects above 0
    // here.
    void TearDown() override { EXPECT_EQ(fakefw::Firewall().liveObjects, 0); }

    // The policy is released on return, so the collection handed back must keep working without
    // it. On failure it returns null, and callers assert on that.
    static ComPtr<INetFwRules> PolicyRules() {
        ComPtr<INetFwPolicy2> policy;
        ComPtr<INetFwRules> rules;
        EXPECT_EQ(Create(CLSID_NetFwPolicy2, IID_INetFwPolicy2, policy), S_OK);
        if (policy) {
            EXPECT_EQ(policy->get_Rules(rules.ReleaseAndGetAddressOf()), S_OK);
        }
        return rules;
    }
};

// All COM pointers live in the inner block, so each fake is released before State and TearDown are
// checked. The description is accepted and read back by the rule itself, since Rule has no field
// for it.
TEST_F(FakeFirewallTest, RuleAddedFromTheFactoryKeepsEveryField) {
    {
        const ComPtr<INetFwRules> rules = PolicyRules();
        ASSERT_TRUE(rules);
        ComPtr<INetFwRule> rule;
        ASSERT_EQ(Create(CLSID_NetFwRule, IID_INetFwRule, rule), S_OK);
        Bstr name(L"Qelvo Agent"), application(L"C:\\Program Files\\Qelvo\\agent.exe"), grouping(L"Qelvo"),
            description(L"remote control");
        EXPECT_EQ(rule->put_Name(name), S_OK);
        EXPECT_EQ(rule->put_ApplicationName(application), S_OK);
        EXPECT_EQ(rule->put_Grouping(grouping), S_OK);
        EXPECT_EQ(rule->put_Description(description), S_OK);
        EXPECT_EQ(rule->put_Direction(NET_FW_RULE_DIR_OUT), S_OK);
        EXPECT_EQ(rule->put_Action(NET_FW_ACTION_ALLOW), S_OK);
        // Profiles and protocol must be stored exactly as given.
        EXPECT_EQ(rule->put_Profiles(0x7FFFFFFF), S_OK);
        EXPECT_EQ(rule->put_Protocol(6), S_OK);
        EXPECT_EQ(rule->put_Enabled(VARIANT_TRUE), S_OK);
        Bstr readBack;
        EXPECT_EQ(rule->get_Description(readBack.Out()), S_OK);
        EXPECT_EQ(readBack.Text(), L"remote control");

        // The same rule object is offered twice; the first Add copies its fields into State.
        EXPECT_EQ(rules->Add(rule.Get()), S_OK);
        // A refused Add leaves the list as it was.
        fakefw::Firewall().addResult = E_ACCESSDENIED;
        // With addResult set to a failure, Add answers that code and the count stays at 1.
        EXPECT_EQ(rules->Add(rule.Get()), E_ACCESSDENIED);
        LONG count = -1;
        EXPECT_EQ(rules->get_Count(&count), S_OK);
        EXPECT_EQ(count, 1);
    }
    const fakefw::State& state = fakefw::Firewall();
    ASSERT_EQ(state.rules.size(), 1u);
    const fakefw::Rule& added = state.rules[0];
    EXPECT_EQ(added.name, L"Qelvo Agent");
    EXPECT_EQ(added.application, L"C:\\Program Files\\Qelvo\\agent.exe");
    EXPECT_EQ(added.grouping, L"Qelvo");
    EXPECT_EQ(added.direction, NET_FW_RULE_DIR_OUT);
    EXPECT_EQ(added.action, NET_FW_ACTION_ALLOW);
    EXPECT_EQ(added.profiles, 0x7FFFFFFF);
    EXPECT_EQ(added.protocol, 6);
    EXPECT_TRUE(added.enabled);
    // Only factory objects are counted: the rules collection from get_Rules appears nowhere in
    // created.
    EXPECT_EQ(state.created, (std::map<std::wstring, int>{{L"NetFwPolicy2", 1}, {L"NetFwRule", 1}}));
}

// Enumerates through get__NewEnum's IUnknown as a caller does, one item at a time. After the enumerator
// is made a rule is added to the policy, and each handed-out rule is renamed: neither may change what the
// enumeration hands out or the policy's list.
struct Enumeration {
    std::vector<std::wstring> names;
    HRESULT last = S_OK;
    // Preset before each Next so a Next that writes no count can be told apart from one that
    // writes 0 or 1.
    ULONG lastFetched = 0xdeadbeef;
};

// The rule pushed after get__NewEnum, and the rename of each fetched rule, must both leave the
// enumeration's output unchanged. Ten rounds bound an enumerator that never ends.
Enumeration EnumerateRules(INetFwRules* rules) {
    Enumeration result;
    ComPtr<IUnknown> unknown;
    ComPtr<IEnumVARIANT> enumerator;
    EXPECT_EQ(rules->get__NewEnum(unknown.GetAddressOf()), S_OK);
    // Without an enumerator nothing is pushed, so the pop_back below is skipped as well; the empty
    // names then fail the caller's checks.
    if (!unknown || FAILED(unknown.As(&enumerator))) return result;
    fakefw::Firewall().rules.push_back(NamedRule(L"late"));
    for (int item = 0; item < 10; ++item) {
        VARIANT variant;
        VariantInit(&variant);
        result.lastFetched = 0xdeadbeef;
        // One item per call. A normal end answers S_FALSE with 0 fetched.
        result.last = enumerator->Next(1, &variant, &result.lastFetched);
        if (result.last != S_OK) break;
        EXPECT_EQ(result.lastFetched, 1u);
        EXPECT_EQ(V_VT(&variant), VT_DISPATCH);
        ComPtr<INetFwRule> rule;
        if (V_VT(&variant) == VT_DISPATCH &&
            SUCCEEDED(V_DISPATCH(&variant)->QueryInterface(IID_INetFwRule,
                                                           reinterpret_cast<void**>(rule.GetAddressOf())))) {
            Bstr name;
            EXPECT_EQ(rule->get_Name(name.Out()), S_OK);
            result.names.push_back(name.Text());
            Bstr renamed(L"renamed");
            EXPECT_EQ(rule->put_Name(renamed), S_OK);
        }
        // Releases the IDispatch the VARIANT holds; without it every fetched rule would outlive
        // the test.
        VariantClear(&variant);
    }
    // Takes back the rule pushed above; the list is only left as A, B, C if the enumeration added
    // and renamed nothing in it.
    fakefw::Firewall().rules.pop_back();
    return result;
}

// Each case gets a fresh enumerator, so the failure count restarts. With -1 all three names come
// out and the end is S_FALSE. With 0 the first Next fails. With 2, A and B come out and the third
// call fails. With 3 all three come out and E_FAIL replaces S_FALSE.
TEST_F(FakeFirewallTest, EnumerationHandsOutASnapshotAndFailsWhereTold) {
    const struct {
        int failsAfter;
        std::vector<std::wstring> names;
        HRESULT last;
    } cases[] = {
        {-1, {L"A", L"B", L"C"}, S_FALSE},
        {0, {}, E_FAIL},
        {2, {L"A", L"B"}, E_FAIL},
        {3, {L"A", L"B", L"C"}, E_FAIL},
    };
    fakefw::Firewall().rules = {NamedRule(L"A"), NamedRule(L"B"), NamedRule(L"C")};
    const ComPtr<INetFwRules> rules = PolicyRules();
    ASSERT_TRUE(rules);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.failsAfter);
        fakefw::Firewall().enumerationFailsAfter = test.failsAfter;
        const Enumeration enumeration = EnumerateRules(rules.Get());
        EXPECT_EQ(enumeration.names, test.names);
        EXPECT_EQ(enumeration.last, test.last);
        // Fetched is only checked at the normal end; a failing Next gives no count to compare.
        if (test.last == S_FALSE) {
            EXPECT_EQ(enumeration.lastFetched, 0u);
        }
        std::vector<std::wstring> policyNames;
        for (const fakefw::Rule& rule : fakefw::Firewall().rules) policyNames.push_back(rule.name);
        // The late rule was popped and the renames went to copies, so the policy still holds the
        // original A, B, C.
        EXPECT_THAT(policyNames, ElementsAre(L"A", L"B", L"C"));
    }
}

// The first Remove of "Agent" takes first.exe and leaves second.exe. Removing a missing name still
// answers S_OK and is recorded.
TEST_F(FakeFirewallTest, RemoveTakesTheFirstRuleOfTheNameAndItemFindsByName) {
    fakefw::Firewall().rules = {NamedRule(L"Agent", L"first.exe"), NamedRule(L"Viewer"),
                                NamedRule(L"Agent", L"second.exe")};
    {
        const ComPtr<INetFwRules> rules = PolicyRules();
        ASSERT_TRUE(rules);
        Bstr agent(L"Agent"), missing(L"Missing");
        EXPECT_EQ(rules->Remove(agent), S_OK);
        EXPECT_EQ(rules->Remove(missing), S_OK);

        ComPtr<INetFwRule> found;
        ASSERT_EQ(rules->Item(agent, found.GetAddressOf()), S_OK);
        Bstr application;
        EXPECT_EQ(found->get_ApplicationName(application.Out()), S_OK);
        EXPECT_EQ(application.Text(), L"second.exe");
        // Preset so the test shows that a failed Item writes null to its out argument.
        INetFwRule* none = reinterpret_cast<INetFwRule*>(0xdeadbeef);
        EXPECT_EQ(rules->Item(missing, &none), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(none, nullptr);
    }
    const fakefw::State& state = fakefw::Firewall();
    // Two rules remain: Viewer, then the Agent rule for second.exe.
    ASSERT_EQ(state.rules.size(), 2u);
    EXPECT_EQ(state.rules[0].name, L"Viewer");
    EXPECT_EQ(state.rules[1].application, L"second.exe");
    EXPECT_THAT(state.removedNames, ElementsAre(L"Agent", L"Missing"));
}

TEST_F(FakeFirewallTest, WindowsXpProfileAuthorisesAndWithdrawsApplications) {
    // The first two get_CurrentProfile calls fail with E_FAIL and leave profile null; the third
    // succeeds.
    fakefw::Firewall().currentProfileFailures = 2;
    {
        ComPtr<INetFwMgr> manager;
        ComPtr<INetFwPolicy> policy;
        ComPtr<INetFwProfile> profile;
        ComPtr<INetFwAuthorizedApplications> applications;
        ASSERT_EQ(Create(CLSID_NetFwMgr, IID_INetFwMgr, manager), S_OK);
        ASSERT_EQ(manager->get_LocalPolicy(policy.GetAddressOf()), S_OK);
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(policy->get_CurrentProfile(profile.ReleaseAndGetAddressOf()), E_FAIL);
            EXPECT_FALSE(profile);
        }
        ASSERT_EQ(policy->get_CurrentProfile(profile.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(profile->get_AuthorizedApplications(applications.GetAddressOf()), S_OK);

        ComPtr<INetFwAuthorizedApplication> application;
        ASSERT_EQ(Create(CLSID_NetFwAuthorizedApplication, IID_INetFwAuthorizedApplication, application),
                  S_OK);
        Bstr image(L"C:\\Qelvo\\Agent.exe"), name(L"Qelvo Agent");
        EXPECT_EQ(application->put_ProcessImageFileName(image), S_OK);
        EXPECT_EQ(application->put_Name(name), S_OK);
        EXPECT_EQ(applications->Add(application.Get()), S_OK);
        ASSERT_EQ(fakefw::Firewall().authorized.size(), 1u);
        EXPECT_EQ(fakefw::Firewall().authorized[0].imageFileName, L"C:\\Qelvo\\Agent.exe");
        EXPECT_EQ(fakefw::Firewall().authorized[0].name, L"Qelvo Agent");

        // Paths are found and removed without regard to letter case.
        Bstr otherCase(L"c:\\qelvo\\AGENT.EXE");
        ComPtr<INetFwAuthorizedApplication> found;
        ASSERT_EQ(applications->Item(otherCase, found.GetAddressOf()), S_OK);
        Bstr foundName;
        EXPECT_EQ(found->get_Name(foundName.Out()), S_OK);
        EXPECT_EQ(foundName.Text(), L"Qelvo Agent");
        // Matching ignores case, so this path removes the entry stored as "C:\Qelvo\Agent.exe".
        // removedImages records the path as passed.
        EXPECT_EQ(applications->Remove(otherCase), S_OK);
        INetFwAuthorizedApplication* none = reinterpret_cast<INetFwAuthorizedApplication*>(0xdeadbeef);
        // Once removed, even the exact original path is not found.
        EXPECT_EQ(applications->Item(image, &none), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_TRUE(fakefw::Firewall().authorized.empty());
    EXPECT_THAT(fakefw::Firewall().removedImages, ElementsAre(L"c:\\qelvo\\AGENT.EXE"));
}

// The three cases are a known class asked for an interface it lacks, a class outside the four the
// factory makes, and a forced createResult failure. Each one must answer its code and null the out
// pointer.
TEST_F(FakeFirewallTest, FactoryRefusesWhatItCannotMake) {
    const struct {
        const CLSID& classId;
        const IID& interfaceId;
        HRESULT createResult;
        HRESULT expected;
    } cases[] = {
        {CLSID_NetFwRule, IID_INetFwPolicy2, S_OK, E_NOINTERFACE},
        {CLSID_NetFwOpenPort, IID_IUnknown, S_OK, REGDB_E_CLASSNOTREG},
        {CLSID_NetFwPolicy2, IID_INetFwPolicy2, E_ACCESSDENIED, E_ACCESSDENIED},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.expected);
        fakefw::Firewall().createResult = test.createResult;
        void* object = reinterpret_cast<void*>(0xdeadbeef);
        EXPECT_EQ(fakefw::CreateObject(test.classId, test.interfaceId, &object), test.expected);
        EXPECT_EQ(object, nullptr);
    }
    // No case counts toward created, including the E_NOINTERFACE one for a class the factory does
    // make.
    EXPECT_TRUE(fakefw::Firewall().created.empty());
}

}  // namespace
