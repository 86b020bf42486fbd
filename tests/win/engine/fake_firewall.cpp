/*
 * Fakes the Windows firewall's COM objects for tests, with one process-wide State behind them.
 * CreateObject looks up a class id in a table of four classes and hands out a new fake. From there
 * a caller follows the usual chains: policy to rule list, or manager to policy to profile to
 * authorised applications. Rule and application objects hold their own copies, and the collection
 * objects read and write State's lists directly. State also steers failures (createResult,
 * addResult, currentProfileFailures, enumerationFailsAfter) and records what callers did (created,
 * removedNames, removedImages, liveObjects).
 */
#include "tests/win/engine/fake_firewall.h"

#include <ole2.h>
#include <oleauto.h>
// No import library holds the firewall's interface and class ids: this file defines them. DEFINE_GUID
// makes them selectany data, so another file of the program that defines them as well does not clash.
#include <initguid.h>
#include <netfw.h>

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

namespace fakefw {

// Built on the first call and shared by every fake and by CreateObject, so a change made through
// one handed-out collection is seen by the next one.
State& Firewall() {
    static State state;
    return state;
}

}  // namespace fakefw

namespace {

using fakefw::AuthorizedApplication;
using fakefw::Firewall;
using fakefw::Rule;
using fakefw::State;

// SysStringLen takes the BSTR's stored length instead of scanning for a terminator, so embedded
// nulls are kept. A null BSTR, which COM treats as the empty string, gives an empty string.
std::wstring FromBstr(BSTR text) {
    return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// The caller owns the new BSTR. Empty text gives a zero-length BSTR rather than null, so
// E_OUTOFMEMORY is returned only when the allocation itself fails.
HRESULT ToBstr(const std::wstring& text, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A plain static_cast with no range check: get_Count narrows a size_t to LONG through here, and
// GetTypeInfoCount passes the int 0 into a UINT.
template <typename Value, typename Field>
HRESULT ToValue(Field field, Value* out) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<Value>(field);
    return S_OK;
}

// A BSTR that a getter handed over, freed at the end of its scope.
class OwnedBstr {
  public:
    OwnedBstr() = default;
    // SysFreeString ignores a null BSTR, so an OwnedBstr that no getter filled frees nothing.
    ~OwnedBstr() { SysFreeString(text_); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;

    // Frees any string from an earlier getter before handing out the slot, so one OwnedBstr can be
    // filled twice without leaking.
    BSTR* Out() {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    // Copies the text; the BSTR stays owned here until destruction or the next Out.
    std::wstring Text() const { return FromBstr(text_); }

  private:
    BSTR text_ = nullptr;
};

// The firewall compares the paths of authorised applications without regard to letter case.
bool SameImage(const std::wstring& left, const std::wstring& right) {
    // The TRUE asks for an ordinal comparison that ignores case, so "C:\App.exe" and "c:\APP.EXE"
    // match, with no locale rules applied.
    return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// IUnknown for one interface: QueryInterface answers for it, for IUnknown and (for a dual interface) for
// IDispatch. Every object starts with one reference, which its creator hands on, and counts itself in
// State::liveObjects for as long as it lives.
template <typename Interface>
class FakeObject : public Interface {
  public:
    // Each live fake adds one to State::liveObjects and its destructor takes it back, so a nonzero
    // count after a test means a reference was never released.
    FakeObject() { ++Firewall().liveObjects; }
    virtual ~FakeObject() { --Firewall().liveObjects; }
    FakeObject(const FakeObject&) = delete;
    FakeObject& operator=(const FakeObject&) = delete;

    // All accepted ids get the same static_cast<Interface*> pointer, which is valid because each
    // fake has one inheritance chain. The IDispatch branch is decided at compile time, so the
    // non-dual IEnumVARIANT fake answers E_NOINTERFACE for IDispatch.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(interfaceId, __uuidof(Interface)) || IsEqualIID(interfaceId, IID_IUnknown) ||
            (std::is_base_of_v<IDispatch, Interface> && IsEqualIID(interfaceId, IID_IDispatch))) {
            *object = static_cast<Interface*>(this);
            // COM requires every pointer handed out by QueryInterface to carry its own reference.
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count left is kept in a local because the object may already be deleted when the
        // value is returned.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

  private:
    // The creator owns this first reference: HandOut passes it straight to its out pointer, and
    // CreateObject trades it for the one QueryInterface adds.
    LONG references_ = 1;
};

// The firewall's interfaces are dual; nothing here is reached through late binding.
template <typename Interface>
class FakeDispatch : public FakeObject<Interface> {
  public:
    // Zero tells a late-binding caller that no type information is available, and the other
    // IDispatch methods refuse with E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return ToValue(0, count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
};

// Makes a fake and hands its first reference to *out.
template <typename Fake, typename Interface, typename... Arguments>
HRESULT HandOut(Interface** out, Arguments&&... arguments) {
    // With nothrow new, a failed allocation leaves *out null and gives E_OUTOFMEMORY. The Fake*
    // converts to Interface* implicitly. For example, HandOut<FakeRule>(&rule, rules_[next_])
    // copies one Rule into a new object.
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) Fake(std::forward<Arguments>(arguments)...);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// One firewall rule, detached from the policy: a new rule of the factory, one that the policy's Item
// finds, or one that its enumeration hands out. Setting its properties changes only this object's copy.
class FakeRule final : public FakeDispatch<INetFwRule> {
  public:
    // Used by the factory for CLSID_NetFwRule; the explicit constructor below copies a stored
    // rule.
    FakeRule() = default;
    explicit FakeRule(Rule rule) : rule_(std::move(rule)) {}

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return ToBstr(rule_.name, name); }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override {
        rule_.name = FromBstr(name);
        return S_OK;
    }
    // The description lives outside Rule, and FakeRules::Add never reads it, so it is lost when
    // the rule is added.
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* description) override {
        return ToBstr(description_, description);
    }
    HRESULT STDMETHODCALLTYPE put_Description(BSTR description) override {
        description_ = FromBstr(description);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ApplicationName(BSTR* application) override {
        return ToBstr(rule_.application, application);
    }
    HRESULT STDMETHODCALLTYPE put_ApplicationName(BSTR application) override {
        rule_.application = FromBstr(application);
        return S_OK;
    }
    // Properties that answer E_NOTIMPL are ones FakeRules::Add never reads. A caller that sets one
    // therefore gets an error instead of a value that would be silently dropped.
    HRESULT STDMETHODCALLTYPE get_ServiceName(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ServiceName(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Protocol(LONG* protocol) override {
        return ToValue(rule_.protocol, protocol);
    }
    HRESULT STDMETHODCALLTYPE put_Protocol(LONG protocol) override {
        rule_.protocol = protocol;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LocalPorts(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_LocalPorts(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RemotePorts(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RemotePorts(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LocalAddresses(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_LocalAddresses(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IcmpTypesAndCodes(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IcmpTypesAndCodes(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Direction(NET_FW_RULE_DIRECTION* direction) override {
        return ToValue(rule_.direction, direction);
    }
    HRESULT STDMETHODCALLTYPE put_Direction(NET_FW_RULE_DIRECTION direction) override {
        rule_.direction = direction;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Interfaces(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Interfaces(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_InterfaceTypes(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_InterfaceTypes(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
        // Gives VARIANT_TRUE (-1) for true. put_Enabled below treats any nonzero value as true, so
        // 1 also enables the rule.
        return ToValue(rule_.enabled ? VARIANT_TRUE : VARIANT_FALSE, enabled);
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override {
        rule_.enabled = enabled != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Grouping(BSTR* grouping) override {
        return ToBstr(rule_.grouping, grouping);
    }
    HRESULT STDMETHODCALLTYPE put_Grouping(BSTR grouping) override {
        rule_.grouping = FromBstr(grouping);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Profiles(LONG* profiles) override {
        return ToValue(rule_.profiles, profiles);
    }
    HRESULT STDMETHODCALLTYPE put_Profiles(LONG profiles) override {
        rule_.profiles = profiles;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_EdgeTraversal(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_EdgeTraversal(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Action(NET_FW_ACTION* action) override {
        return ToValue(rule_.action, action);
    }
    HRESULT STDMETHODCALLTYPE put_Action(NET_FW_ACTION action) override {
        rule_.action = action;
        return S_OK;
    }

  private:
    // A copy, never a reference into State::rules, so a rule changed after Item or an enumeration
    // leaves the policy's list as it was.
    Rule rule_;
    std::wstring description_;
};

// The enumeration of the policy's rules: a copy of the list as it was when the enumeration began, so that
// removing rules while enumerating (as a caller may) changes nothing here.
class FakeRuleEnumerator final : public FakeObject<IEnumVARIANT> {
  public:
    // Takes the list by value. The starting position lets Clone make a copy that continues where
    // this one stands.
    explicit FakeRuleEnumerator(std::vector<Rule> rules, std::size_t next = 0)
        : rules_(std::move(rules)), next_(next) {}

    // Each filled VARIANT holds a VT_DISPATCH to a new FakeRule whose first reference the caller
    // must release, for instance with VariantClear.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override {
        // Only a caller that asks for one item may leave out the count of fetched items.
        if (items == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
        if (fetched != nullptr) *fetched = 0;
        ULONG done = 0;
        HRESULT result = S_OK;
        while (done < count) {
            // Read on every item, so a test can change it between calls. A negative value never
            // fails. With a value of 2 and a request for three items, items 0 and 1 are filled,
            // then the third pass fails and both are cleared.
            const int failsAfter = Firewall().enumerationFailsAfter;
            if (failsAfter >= 0 && handedOut_ >= failsAfter) {
                result = E_FAIL;
                break;
            }
            // Running out of rules is not an error: the loop stops with S_OK, and the call ends
            // with S_FALSE and fewer items.
            if (next_ >= rules_.size()) break;
            INetFwRule* rule = nullptr;
            result = HandOut<FakeRule>(&rule, rules_[next_]);
            if (FAILED(result)) break;
            // The slot is initialised before the dispatch pointer is stored, so whatever the
            // caller's VARIANT held before is overwritten, not cleared.
            VariantInit(&items[done]);
            V_VT(&items[done]) = VT_DISPATCH;
            V_DISPATCH(&items[done]) = rule;
            ++next_;
            ++handedOut_;
            ++done;
        }
        if (FAILED(result)) {
            // A failing call hands out nothing: take back what it had filled in.
            for (ULONG item = 0; item < done; ++item) VariantClear(&items[item]);
            return result;
        }
        if (fetched != nullptr) *fetched = done;
        // For example, with two rules left and a count of 5, *fetched is 2 and the call answers
        // S_FALSE.
        return done == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // next_ never passes rules_.size(): Next checks it before each step, this step is capped,
        // and Clone copies a position that is already in range. The subtraction therefore cannot
        // wrap. With 3 rules, next_ at 1 and Skip(5), it moves 2 and answers S_FALSE.
        const std::size_t step = std::min<std::size_t>(count, rules_.size() - next_);
        next_ += step;
        return step == count ? S_OK : S_FALSE;
    }
    // Only the position resets; handedOut_ keeps counting toward State::enumerationFailsAfter.
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override {
        // The copy shares the snapshot contents and position but starts its own handedOut_ at
        // zero.
        return HandOut<FakeRuleEnumerator>(copy, rules_, next_);
    }

  private:
    std::vector<Rule> rules_;
    std::size_t next_;
    // Items this enumerator handed out, for State::enumerationFailsAfter.
    int handedOut_ = 0;
};

// The policy's rule list, which is State::rules itself.
class FakeRules final : public FakeDispatch<INetFwRules> {
  public:
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        // The list's size narrowed to LONG through ToValue.
        return ToValue(Firewall().rules.size(), count);
    }
    // Reads the rule only through its getters, so any INetFwRule is accepted, not just a FakeRule.
    // A failing addResult is returned before anything is read, and nothing is added.
    HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) override {
        if (rule == nullptr) return E_POINTER;
        State& state = Firewall();
        if (FAILED(state.addResult)) return state.addResult;
        OwnedBstr name, application, grouping;
        NET_FW_RULE_DIRECTION direction{};
        NET_FW_ACTION action{};
        LONG profiles = 0;
        LONG protocol = 0;
        VARIANT_BOOL enabled = VARIANT_FALSE;
        // The getters run in this order and stop at the first failure; that code is returned and
        // the list is unchanged.
        HRESULT result = rule->get_Name(name.Out());
        if (SUCCEEDED(result)) result = rule->get_ApplicationName(application.Out());
        if (SUCCEEDED(result)) result = rule->get_Grouping(grouping.Out());
        if (SUCCEEDED(result)) result = rule->get_Direction(&direction);
        if (SUCCEEDED(result)) result = rule->get_Action(&action);
        if (SUCCEEDED(result)) result = rule->get_Profiles(&profiles);
        if (SUCCEEDED(result)) result = rule->get_Protocol(&protocol);
        if (SUCCEEDED(result)) result = rule->get_Enabled(&enabled);
        if (FAILED(result)) return result;
        Rule added;
        added.name = name.Text();
        added.application = application.Text();
        added.grouping = grouping.Text();
        added.direction = direction;
        added.action = action;
        added.profiles = profiles;
        added.protocol = protocol;
        added.enabled = enabled != VARIANT_FALSE;
        state.rules.push_back(std::move(added));
        // After the rule is stored, addResult is returned, so a success code other than S_OK, such
        // as S_FALSE, reaches the caller along with the added rule.
        return state.addResult;
    }
    // Rule names need not be unique: Remove takes out the first rule of the name, and answers S_OK when
    // there is none.
    HRESULT STDMETHODCALLTYPE Remove(BSTR name) override {
        State& state = Firewall();
        const std::wstring text = FromBstr(name);
        // Every requested name is recorded in call order, including names that match no rule.
        state.removedNames.push_back(text);
        const auto found = std::find_if(state.rules.begin(), state.rules.end(),
                                        [&](const Rule& rule) { return rule.name == text; });
        if (found != state.rules.end()) state.rules.erase(found);
        return S_OK;
    }
    // Returns a detached copy of the first rule with that exact name. A missing name gives
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) with *rule left null.
    HRESULT STDMETHODCALLTYPE Item(BSTR name, INetFwRule** rule) override {
        if (rule == nullptr) return E_POINTER;
        *rule = nullptr;
        const State& state = Firewall();
        const std::wstring text = FromBstr(name);
        const auto found = std::find_if(state.rules.begin(), state.rules.end(),
                                        [&](const Rule& each) { return each.name == text; });
        if (found == state.rules.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return HandOut<FakeRule>(rule, *found);
    }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** enumerator) override {
        if (enumerator == nullptr) return E_POINTER;
        IEnumVARIANT* made = nullptr;
        // The enumerator copies State::rules now, so adds and removals made while enumerating do
        // not show up in it.
        const HRESULT result = HandOut<FakeRuleEnumerator>(&made, Firewall().rules);
        *enumerator = made;
        return result;
    }
};

// Of INetFwPolicy2, only the rule list is reachable. Every get_Rules call makes a new FakeRules,
// and all of them work on the same State::rules.
class FakePolicy2 final : public FakeDispatch<INetFwPolicy2> {
  public:
    HRESULT STDMETHODCALLTYPE get_CurrentProfileTypes(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2,
                                                                               VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2,
                                                                               VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** rules) override { return HandOut<FakeRules>(rules); }
    HRESULT STDMETHODCALLTYPE get_ServiceRestriction(INetFwServiceRestriction**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnableRuleGroup(LONG, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsRuleGroupEnabled(LONG, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RestoreLocalFirewallDefaults() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_IsRuleGroupCurrentlyEnabled(BSTR, VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_LocalPolicyModifyState(NET_FW_MODIFY_STATE*) override { return E_NOTIMPL; }
};

// An authorised application of Windows XP's firewall, detached from the profile's list.
class FakeAuthorizedApplication final : public FakeDispatch<INetFwAuthorizedApplication> {
  public:
    // Used by the factory for CLSID_NetFwAuthorizedApplication; the explicit constructor copies an
    // entry of State::authorized.
    FakeAuthorizedApplication() = default;
    explicit FakeAuthorizedApplication(AuthorizedApplication application)
        : application_(std::move(application)) {}

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return ToBstr(application_.name, name); }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override {
        application_.name = FromBstr(name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ProcessImageFileName(BSTR* imageFileName) override {
        return ToBstr(application_.imageFileName, imageFileName);
    }
    HRESULT STDMETHODCALLTYPE put_ProcessImageFileName(BSTR imageFileName) override {
        application_.imageFileName = FromBstr(imageFileName);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IpVersion(NET_FW_IP_VERSION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IpVersion(NET_FW_IP_VERSION) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Scope(NET_FW_SCOPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Scope(NET_FW_SCOPE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR) override { return E_NOTIMPL; }
    // Add reads only the image path and the name, so Enabled, IpVersion, Scope and RemoteAddresses
    // are refused, not stored.
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }

  private:
    AuthorizedApplication application_;
};

// The current profile's authorised applications, which are State::authorized itself.
class FakeAuthorizedApplications final : public FakeDispatch<INetFwAuthorizedApplications> {
  public:
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        return ToValue(Firewall().authorized.size(), count);
    }
    // Follows the same order as FakeRules::Add: null check, then addResult, then the getters. No
    // duplicate check is made, so adding the same image twice stores two entries.
    HRESULT STDMETHODCALLTYPE Add(INetFwAuthorizedApplication* application) override {
        if (application == nullptr) return E_POINTER;
        State& state = Firewall();
        if (FAILED(state.addResult)) return state.addResult;
        OwnedBstr imageFileName, name;
        HRESULT result = application->get_ProcessImageFileName(imageFileName.Out());
        if (SUCCEEDED(result)) result = application->get_Name(name.Out());
        if (FAILED(result)) return result;
        state.authorized.push_back({imageFileName.Text(), name.Text()});
        return state.addResult;
    }
    // The request is recorded even when nothing matches. Unlike FakeRules::Remove, this removes
    // every entry whose image matches ignoring case, not just the first.
    HRESULT STDMETHODCALLTYPE Remove(BSTR imageFileName) override {
        State& state = Firewall();
        const std::wstring text = FromBstr(imageFileName);
        state.removedImages.push_back(text);
        std::erase_if(state.authorized,
                      [&](const AuthorizedApplication& each) { return SameImage(each.imageFileName, text); });
        return S_OK;
    }
    // Returns a copy of the first entry whose image matches ignoring case, or
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) with *application left null.
    HRESULT STDMETHODCALLTYPE Item(BSTR imageFileName, INetFwAuthorizedApplication** application) override {
        if (application == nullptr) return E_POINTER;
        *application = nullptr;
        const State& state = Firewall();
        const std::wstring text = FromBstr(imageFileName);
        const auto found = std::find_if(
            state.authorized.begin(), state.authorized.end(),
            [&](const AuthorizedApplication& each) { return SameImage(each.imageFileName, text); });
        if (found == state.authorized.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return HandOut<FakeAuthorizedApplication>(application, *found);
    }
    // These applications cannot be enumerated; callers reach entries only through Item or Count.
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
};

// Of the profile, only the authorised applications are reachable; every call gives a new view of
// State::authorized.
class FakeProfile final : public FakeDispatch<INetFwProfile> {
  public:
    HRESULT STDMETHODCALLTYPE get_Type(NET_FW_PROFILE_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FirewallEnabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_FirewallEnabled(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ExceptionsNotAllowed(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ExceptionsNotAllowed(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_RemoteAdminSettings(INetFwRemoteAdminSettings**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_IcmpSettings(INetFwIcmpSettings**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_GloballyOpenPorts(INetFwOpenPorts**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Services(INetFwServices**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    get_AuthorizedApplications(INetFwAuthorizedApplications** applications) override {
        return HandOut<FakeAuthorizedApplications>(applications);
    }
};

class FakePolicy final : public FakeDispatch<INetFwPolicy> {
  public:
    // Fails State::currentProfileFailures times before it answers, for callers that try again.
    HRESULT STDMETHODCALLTYPE get_CurrentProfile(INetFwProfile** profile) override {
        if (profile == nullptr) return E_POINTER;
        State& state = Firewall();
        // The counter lives in State, so it is shared across all FakePolicy objects. With 2, the
        // first two calls fail with E_FAIL, the third succeeds, and the counter then stays at
        // zero.
        if (state.currentProfileFailures > 0) {
            --state.currentProfileFailures;
            *profile = nullptr;
            return E_FAIL;
        }
        return HandOut<FakeProfile>(profile);
    }
    HRESULT STDMETHODCALLTYPE GetProfileByType(NET_FW_PROFILE_TYPE, INetFwProfile**) override {
        return E_NOTIMPL;
    }
};

// Only get_LocalPolicy works, and each call makes a new FakePolicy.
class FakeManager final : public FakeDispatch<INetFwMgr> {
  public:
    HRESULT STDMETHODCALLTYPE get_LocalPolicy(INetFwPolicy** policy) override {
        return HandOut<FakePolicy>(policy);
    }
    HRESULT STDMETHODCALLTYPE get_CurrentProfileType(NET_FW_PROFILE_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RestoreDefaults() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsPortAllowed(BSTR, NET_FW_IP_VERSION, LONG, BSTR, NET_FW_IP_PROTOCOL, VARIANT*,
                                            VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE IsIcmpTypeAllowed(NET_FW_IP_VERSION, BSTR, BYTE, VARIANT*, VARIANT*) override {
        return E_NOTIMPL;
    }
};

// Returns null when nothrow new fails, which CreateObject turns into E_OUTOFMEMORY. The conversion
// to IUnknown* follows the fake's single inheritance chain.
template <typename Fake>
IUnknown* Make() {
    return new (std::nothrow) Fake();
}

// The name is the key under which CreateObject counts successful creations in State::created.
struct FakeClass {
    const CLSID* classId;
    const wchar_t* name;
    IUnknown* (*make)();
};

// Searched in order by CreateObject; a class id missing from this table is reported as not
// registered.
const FakeClass kClasses[] = {
    {&CLSID_NetFwPolicy2, L"NetFwPolicy2", Make<FakePolicy2>},
    {&CLSID_NetFwRule, L"NetFwRule", Make<FakeRule>},
    {&CLSID_NetFwMgr, L"NetFwMgr", Make<FakeManager>},
    {&CLSID_NetFwAuthorizedApplication, L"NetFwAuthorizedApplication", Make<FakeAuthorizedApplication>},
};

}  // namespace

namespace fakefw {

// The order matters. An unknown class gives REGDB_E_CLASSNOTREG even while createResult is set to
// fail. A failing createResult is returned before any object is made, so nothing is counted.
HRESULT CreateObject(REFCLSID classId, REFIID interfaceId, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    const auto fakeClass = std::find_if(std::begin(kClasses), std::end(kClasses), [&](const FakeClass& each) {
        return IsEqualCLSID(classId, *each.classId);
    });
    if (fakeClass == std::end(kClasses)) return REGDB_E_CLASSNOTREG;
    State& state = Firewall();
    if (FAILED(state.createResult)) return state.createResult;
    IUnknown* made = fakeClass->make();
    if (made == nullptr) return E_OUTOFMEMORY;
    // CoCreateInstance gives any interface the object has; the first reference goes with the query.
    const HRESULT result = made->QueryInterface(interfaceId, object);
    made->Release();
    if (SUCCEEDED(result)) ++state.created[fakeClass->name];
    return result;
}

}  // namespace fakefw
