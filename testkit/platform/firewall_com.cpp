// The sandbox's Windows Firewall COM objects: an in-process server for the classes NetFwPolicy2, NetFwRule,
// NetFwMgr and NetFwAuthorizedApplication, registered in the sandbox over Wine's own (which only pretend),
// and backed by the firewall's registry store that the stand-in netsh.exe shares (firewall_store.h).
//
// What it serves:
//   NetFwPolicy2  get_Rules: the rule list. INetFwRules: get_Count, Add, Remove (the first rule of the
//                 name; nothing removed is no failure), Item (the first rule of the name), get__NewEnum
//                 (a snapshot; each item a VT_DISPATCH rule).
//   NetFwRule     a new rule: name, description, application, grouping, protocol, direction, enabled,
//                 profiles and action, read and set. A rule that the list hands out is read-only.
//   NetFwMgr      get_LocalPolicy, get_CurrentProfileType (standard); INetFwPolicy get_CurrentProfile;
//                 INetFwProfile get_Type, get_AuthorizedApplications: the standard profile's list
//                 (get_Count, Add, Remove, Item by program path, get__NewEnum).
//   NetFwAuthorizedApplication  name, program path, scope (all), remote addresses ("*"), enabled.
// Every other method answers E_NOTIMPL, and every call that reads or changes the store answers
// HRESULT_FROM_WIN32(EPT_S_NOT_REGISTERED) while the firewall service does not run. Calls are journalled
// (module "qvtestfw.dll"): the store's changes and look-ups with their arguments, and each E_NOTIMPL.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
// No import library holds the firewall's interface and class ids: this file defines them.
#include <initguid.h>
#include <netfw.h>

#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "testkit/journal/journal.h"
#include "testkit/platform/firewall_store.h"

namespace {

namespace fw = testkit::firewall;

// Module name under which every call of this server is journalled; the constructs below all reach
// the journal through Journal.
constexpr wchar_t kModule[] = L"qvtestfw.dll";

// Set on process attach; DllRegisterServer reads this module's own path from it.
HMODULE g_module = nullptr;
// Counts every ComObject alive (objects, enumerations and class factories alike); DllCanUnloadNow
// answers S_OK only while both this and the lock count are zero.
LONG g_liveObjects = 0;
// Raised and lowered by IClassFactory::LockServer.
LONG g_serverLocks = 0;

// Turns each argument, whether a wide literal or a std::wstring, into a std::wstring, so one
// journal entry carries them in the order given, e.g. Journal(L"Rules.Item", wanted) gives one
// argument.
template <typename... Texts>
void Journal(const wchar_t* call, const Texts&... arguments) {
    testkit::JournalAppend(kModule, call, {std::wstring(arguments)...});
}

// Every method this server does not serve ends here, so the journal records each E_NOTIMPL with
// the method's name, such as "INetFwRule::get_LocalPorts".
HRESULT NotImplemented(const wchar_t* method) {
    Journal(L"NotImplemented", method);
    return E_NOTIMPL;
}

// Calls that reach the firewall fail as the firewall's own do when its service does not run.
HRESULT ServiceCheck(const wchar_t* method) {
    // Every call that touches the store runs this before doing anything else, so a stopped service
    // fails even a call whose arguments are invalid. The refusal is journalled with the method and
    // the service name.
    if (fw::IsServiceRunning()) return S_OK;
    Journal(L"ServiceNotRunning", method, fw::ServiceName());
    return fw::kServiceNotRunning;
}

// Win32 status from the store to an HRESULT: ERROR_SUCCESS gives S_OK, and ERROR_FILE_NOT_FOUND
// (2) gives 0x80070002.
HRESULT FromStatus(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// A null BSTR reads as an empty text, which is what ToBstr hands out for an empty field, so texts
// survive a round trip through a rule's getters. The length comes from SysStringLen, so embedded
// nulls are kept.
std::wstring FromBstr(BSTR text) {
    return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// An unset text is handed out as a null string, as the firewall does.
HRESULT ToBstr(const std::wstring& text, BSTR* out) {
    // *out is cleared before anything else, so a caller that frees the result never frees a stale
    // pointer, even for an empty text.
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (text.empty()) return S_OK;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Writes a field of the stored entry through a caller's pointer, converting it to the interface's
// type, e.g. a LONG protocol or an enum direction; a null pointer answers E_POINTER and writes
// nothing.
template <typename Value, typename Field>
HRESULT ToValue(Field field, Value* out) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<Value>(field);
    return S_OK;
}

// Formats an HRESULT for the journal as eight upper-case hex digits, e.g. E_NOTIMPL as
// "0x80004001"; the 16 characters hold the 10 characters plus terminator.
std::wstring HexResult(HRESULT result) {
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// IUnknown for one interface (and IDispatch for the firewall's dual interfaces); every object keeps the
// server loaded while it lives.
template <typename Interface>
class ComObject : public Interface {
  public:
    // Each object, factories included, raises the live count for its whole life; the destructor is
    // virtual so that Release's delete reaches the derived class.
    ComObject() { InterlockedIncrement(&g_liveObjects); }
    virtual ~ComObject() { InterlockedDecrement(&g_liveObjects); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // Answers the object's own interface and IUnknown, and IDispatch only when the interface
    // derives from it, so a class factory refuses IDispatch. The pointer handed out carries a new
    // reference.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override {
        if (object == nullptr) return E_POINTER;
        // __uuidof works here because netfw.h and the Windows headers declare these interfaces
        // with their ids, which initguid.h makes this file define.
        if (IsEqualIID(interfaceId, __uuidof(Interface)) || IsEqualIID(interfaceId, IID_IUnknown) ||
            (std::is_base_of_v<IDispatch, Interface> && IsEqualIID(interfaceId, IID_IDispatch))) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    // The object deletes itself when the last reference goes; the count answered is read before
    // the delete, so no member is touched afterwards.
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

  private:
    // Starts at 1: whoever calls new owns that first reference, and HandOut passes it straight to
    // the caller.
    LONG references_ = 1;
};

// Late binding is not served: callers use the interfaces themselves.
template <typename Interface>
class DispatchObject : public ComObject<Interface> {
  public:
    // Answers that no type information exists, so late-binding clients learn up front that Invoke
    // is not served.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return ToValue(0, count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
        return NotImplemented(L"IDispatch::GetTypeInfo");
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return NotImplemented(L"IDispatch::GetIDsOfNames");
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return NotImplemented(L"IDispatch::Invoke");
    }
};

// Creates an object with the caller's reference already held (the count starts at 1) and hands it
// out as Interface*. The arguments are forwarded, so a moved rule is moved into the object. A
// failed allocation leaves *out null and answers E_OUTOFMEMORY.
template <typename Object, typename Interface, typename... Arguments>
HRESULT HandOut(Interface** out, Arguments&&... arguments) {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) Object(std::forward<Arguments>(arguments)...);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Declares an override that journals "Interface::Method" and answers E_NOTIMPL; L## #Interface
// makes each name a wide literal, and the literals join into one text.
#define QV_NOT_IMPLEMENTED(Interface, Method, ...)               \
    HRESULT STDMETHODCALLTYPE Method(__VA_ARGS__) override {     \
        return NotImplemented(L## #Interface L"::" L## #Method); \
    }

// One rule: a new one (every property can be set) or one of the list (read-only: the firewall would change
// the stored rule, which this stand-in does not do).
class FirewallRule final : public DispatchObject<INetFwRule> {
  public:
    // Used by the NetFwRule class factory: a new, writable rule that the caller fills in and
    // passes to INetFwRules::Add.
    FirewallRule() = default;
    // Used by Item and the enumeration for a rule read from the store; stored_ makes every setter
    // answer E_NOTIMPL.
    explicit FirewallRule(fw::Rule rule) : rule_(std::move(rule)), stored_(true) {}

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return ToBstr(rule_.name, name); }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override { return SetText(L"put_Name", rule_.name, name); }
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* text) override { return ToBstr(rule_.description, text); }
    HRESULT STDMETHODCALLTYPE put_Description(BSTR text) override {
        return SetText(L"put_Description", rule_.description, text);
    }
    HRESULT STDMETHODCALLTYPE get_ApplicationName(BSTR* path) override {
        return ToBstr(rule_.application, path);
    }
    HRESULT STDMETHODCALLTYPE put_ApplicationName(BSTR path) override {
        return SetText(L"put_ApplicationName", rule_.application, path);
    }
    QV_NOT_IMPLEMENTED(INetFwRule, get_ServiceName, BSTR*)
    QV_NOT_IMPLEMENTED(INetFwRule, put_ServiceName, BSTR)
    HRESULT STDMETHODCALLTYPE get_Protocol(LONG* protocol) override {
        return ToValue(rule_.protocol, protocol);
    }
    HRESULT STDMETHODCALLTYPE put_Protocol(LONG protocol) override {
        // Every setter checks stored_ first, so a stored rule answers E_NOTIMPL even for an
        // out-of-range value.
        if (stored_) return NotImplemented(L"INetFwRule::put_Protocol (a stored rule)");
        // Accepts 0 up to fw::kProtocolAny inclusive; anything outside answers E_INVALIDARG and
        // leaves the rule as it was.
        if (protocol < 0 || protocol > fw::kProtocolAny) return E_INVALIDARG;
        rule_.protocol = protocol;
        return S_OK;
    }
    QV_NOT_IMPLEMENTED(INetFwRule, get_LocalPorts, BSTR*)
    QV_NOT_IMPLEMENTED(INetFwRule, put_LocalPorts, BSTR)
    QV_NOT_IMPLEMENTED(INetFwRule, get_RemotePorts, BSTR*)
    QV_NOT_IMPLEMENTED(INetFwRule, put_RemotePorts, BSTR)
    QV_NOT_IMPLEMENTED(INetFwRule, get_LocalAddresses, BSTR*)
    QV_NOT_IMPLEMENTED(INetFwRule, put_LocalAddresses, BSTR)
    QV_NOT_IMPLEMENTED(INetFwRule, get_RemoteAddresses, BSTR*)
    QV_NOT_IMPLEMENTED(INetFwRule, put_RemoteAddresses, BSTR)
    QV_NOT_IMPLEMENTED(INetFwRule, get_IcmpTypesAndCodes, BSTR*)
    QV_NOT_IMPLEMENTED(INetFwRule, put_IcmpTypesAndCodes, BSTR)
    HRESULT STDMETHODCALLTYPE get_Direction(NET_FW_RULE_DIRECTION* direction) override {
        return ToValue(rule_.direction, direction);
    }
    HRESULT STDMETHODCALLTYPE put_Direction(NET_FW_RULE_DIRECTION direction) override {
        if (stored_) return NotImplemented(L"INetFwRule::put_Direction (a stored rule)");
        // Only inbound and outbound are accepted; any other value answers E_INVALIDARG.
        if (direction != NET_FW_RULE_DIR_IN && direction != NET_FW_RULE_DIR_OUT) return E_INVALIDARG;
        rule_.direction = direction;
        return S_OK;
    }
    QV_NOT_IMPLEMENTED(INetFwRule, get_Interfaces, VARIANT*)
    QV_NOT_IMPLEMENTED(INetFwRule, put_Interfaces, VARIANT)
    QV_NOT_IMPLEMENTED(INetFwRule, get_InterfaceTypes, BSTR*)
    QV_NOT_IMPLEMENTED(INetFwRule, put_InterfaceTypes, BSTR)
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
        return ToValue(rule_.active ? VARIANT_TRUE : VARIANT_FALSE, enabled);
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override {
        if (stored_) return NotImplemented(L"INetFwRule::put_Enabled (a stored rule)");
        // Any nonzero VARIANT_BOOL counts as enabled, not only VARIANT_TRUE.
        rule_.active = enabled != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Grouping(BSTR* group) override { return ToBstr(rule_.grouping, group); }
    HRESULT STDMETHODCALLTYPE put_Grouping(BSTR group) override {
        return SetText(L"put_Grouping", rule_.grouping, group);
    }
    HRESULT STDMETHODCALLTYPE get_Profiles(LONG* profiles) override {
        return ToValue(rule_.profiles, profiles);
    }
    HRESULT STDMETHODCALLTYPE put_Profiles(LONG profiles) override {
        if (stored_) return NotImplemented(L"INetFwRule::put_Profiles (a stored rule)");
        // Accepts fw::kAllProfiles as it stands, or any value with no bit above the low three,
        // e.g. 5; 8 answers E_INVALIDARG.
        if (profiles != fw::kAllProfiles && (profiles & ~7L) != 0) return E_INVALIDARG;
        rule_.profiles = profiles;
        return S_OK;
    }
    QV_NOT_IMPLEMENTED(INetFwRule, get_EdgeTraversal, VARIANT_BOOL*)
    QV_NOT_IMPLEMENTED(INetFwRule, put_EdgeTraversal, VARIANT_BOOL)
    HRESULT STDMETHODCALLTYPE get_Action(NET_FW_ACTION* action) override {
        // The rule stores only allow or not, so any action other than allow reads back as block.
        return ToValue(rule_.allow ? NET_FW_ACTION_ALLOW : NET_FW_ACTION_BLOCK, action);
    }
    HRESULT STDMETHODCALLTYPE put_Action(NET_FW_ACTION action) override {
        if (stored_) return NotImplemented(L"INetFwRule::put_Action (a stored rule)");
        if (action != NET_FW_ACTION_ALLOW && action != NET_FW_ACTION_BLOCK) return E_INVALIDARG;
        rule_.allow = action == NET_FW_ACTION_ALLOW;
        return S_OK;
    }

  private:
    // Shared by the four text setters: refuses on a stored rule, journalling the setter name with
    // "(a stored rule)". A null BSTR clears the field.
    HRESULT SetText(const wchar_t* method, std::wstring& field, BSTR text) {
        if (stored_)
            return NotImplemented((std::wstring(L"INetFwRule::") + method + L" (a stored rule)").c_str());
        std::wstring value = FromBstr(text);
        // The rule's text form separates its fields with '|'.
        if (value.find(L'|') != std::wstring::npos) return E_INVALIDARG;
        field = std::move(value);
        return S_OK;
    }

    // The rule's fields as the store keeps them; Add reads them back through the getters
    // (ReadRule), not from this member.
    fw::Rule rule_;
    // True only for rules built from the store; fixed at construction.
    bool stored_ = false;
};

// A snapshot of items handed out one at a time as VT_DISPATCH values.
template <typename Item, typename Object>
class Enumeration final : public ComObject<IEnumVARIANT> {
  public:
    // Takes the items by value: the list is fixed when the enumeration is made, and later changes
    // to the store do not reach it.
    explicit Enumeration(std::vector<Item> items) : items_(std::move(items)) {}

    // Follows IEnumVARIANT: fetched may be null only when at most one item is asked for. Each item
    // handed out is a new Object built from a copy of the snapshot entry, as a VT_DISPATCH holding
    // its one reference. Example: with three items, Next(2) hands two and answers S_OK; the next
    // Next(2) hands one and answers S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* values, ULONG* fetched) override {
        if (values == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
        ULONG handed = 0;
        while (handed < count && next_ < items_.size()) {
            IDispatch* object = new (std::nothrow) Object(items_[next_]);
            // A failed allocation ends the batch early; the shorter count then answers S_FALSE,
            // and the item is handed on the next call.
            if (object == nullptr) break;
            VariantInit(&values[handed]);
            values[handed].vt = VT_DISPATCH;
            values[handed].pdispVal = object;
            ++handed;
            ++next_;
        }
        if (fetched != nullptr) *fetched = handed;
        // Answers S_FALSE whenever fewer than asked were handed, including zero once the snapshot
        // is exhausted.
        return handed == count ? S_OK : S_FALSE;
    }
    // Moves at most to the end: with three items and next_ at 1, Skip(5) leaves next_ at 3 and
    // answers S_FALSE, while Skip(2) also ends at 3 but answers S_OK.
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const std::size_t left = items_.size() - next_;
        next_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    // The snapshot is kept, so after Reset the same entries are handed out again as new objects.
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override {
        return NotImplemented(L"IEnumVARIANT::Clone");
    }

  private:
    // The snapshot taken when the enumeration was made.
    std::vector<Item> items_;
    // Index of the next entry to hand out; stays between 0 and items_.size().
    std::size_t next_ = 0;
};

// The store's entries of one kind, for a method of the firewall's (which needs its service running).
template <typename Item>
HRESULT ReadStore(const wchar_t* method, LONG (*read)(std::vector<Item>&), std::vector<Item>& items) {
    // The service check comes first and its failure is passed through unchanged. Exceptions from
    // the read, such as a failed allocation in the vector, are answered as E_OUTOFMEMORY.
    if (const HRESULT running = ServiceCheck(method); FAILED(running)) return running;
    try {
        return FromStatus(read(items));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Counts the entries by reading them all; *count is written only on success.
template <typename Item>
HRESULT CountStore(const wchar_t* method, LONG (*read)(std::vector<Item>&), LONG* count) {
    if (count == nullptr) return E_POINTER;
    std::vector<Item> items;
    const HRESULT result = ReadStore(method, read, items);
    if (SUCCEEDED(result)) *count = static_cast<LONG>(items.size());
    return result;
}

// Hands out an enumeration of the entries as its IUnknown.
template <typename Item, typename Object>
HRESULT HandOutEnumeration(std::vector<Item> items, IUnknown** out) {
    // The enumeration is handed out through its IUnknown base; on failure *out is left null by
    // HandOut's null result.
    IEnumVARIANT* enumeration = nullptr;
    const HRESULT made = HandOut<Enumeration<Item, Object>>(&enumeration, std::move(items));
    *out = enumeration;
    return made;
}

// Reads a rule handed in by the caller through its interface, whoever made it.
HRESULT ReadRule(INetFwRule* source, fw::Rule& rule) {
    // Reads through the interface's getters, so a rule made by any server can be added, not only
    // this one's FirewallRule. The first failing getter's result is answered, with the rule only
    // partly filled.
    BSTR text = nullptr;
    HRESULT result = source->get_Name(&text);
    if (FAILED(result)) return result;
    rule.name = FromBstr(text);
    // Each BSTR is freed right after copying; a null one from an empty text is fine to pass to
    // SysFreeString.
    SysFreeString(text);
    // The three remaining text fields are read the same way through member-function pointers; each
    // pairs a getter with the field it fills.
    for (auto [getter, field] : {std::pair{&INetFwRule::get_Description, &rule.description},
                                 std::pair{&INetFwRule::get_ApplicationName, &rule.application},
                                 std::pair{&INetFwRule::get_Grouping, &rule.grouping}}) {
        text = nullptr;
        result = (source->*getter)(&text);
        if (FAILED(result)) return result;
        *field = FromBstr(text);
        SysFreeString(text);
    }
    LONG number = 0;
    if (FAILED(result = source->get_Protocol(&number))) return result;
    rule.protocol = number;
    if (FAILED(result = source->get_Profiles(&number))) return result;
    rule.profiles = number;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_IN;
    if (FAILED(result = source->get_Direction(&direction))) return result;
    rule.direction = direction;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    if (FAILED(result = source->get_Enabled(&enabled))) return result;
    // Any nonzero VARIANT_BOOL counts as enabled.
    rule.active = enabled != VARIANT_FALSE;
    NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
    if (FAILED(result = source->get_Action(&action))) return result;
    // Only NET_FW_ACTION_ALLOW counts as allow; every other action is stored as block.
    rule.allow = action == NET_FW_ACTION_ALLOW;
    return S_OK;
}

class FirewallRules final : public DispatchObject<INetFwRules> {
  public:
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        return CountStore(L"INetFwRules::get_Count", &fw::Store::ReadRules, count);
    }
    // Order: null check, service check, read the rule, insist on a name, then store it. The
    // journal entry carries the rule's text only when it was stored, and always the result.
    HRESULT STDMETHODCALLTYPE Add(INetFwRule* source) override {
        if (source == nullptr) return E_POINTER;
        if (const HRESULT running = ServiceCheck(L"INetFwRules::Add"); FAILED(running)) return running;
        try {
            fw::Rule rule;
            HRESULT result = ReadRule(source, rule);
            if (SUCCEEDED(result) && rule.name.empty()) result = E_INVALIDARG;
            if (SUCCEEDED(result)) result = FromStatus(fw::Store::AddRule(rule));
            Journal(L"Rules.Add", SUCCEEDED(result) ? fw::RuleText(rule) : std::wstring(), HexResult(result));
            return result;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // Deletes only the first rule whose name matches by fw::SamePath. When no rule matches, the
    // result is still the read's S_OK, and the journal records "(none)".
    HRESULT STDMETHODCALLTYPE Remove(BSTR name) override {
        std::vector<fw::Rule> rules;
        HRESULT result = ReadStore(L"INetFwRules::Remove", &fw::Store::ReadRules, rules);
        if (FAILED(result)) return result;
        const std::wstring wanted = FromBstr(name);
        std::wstring removed;
        for (const fw::Rule& rule : rules) {
            if (!fw::SamePath(rule.name, wanted)) continue;
            result = FromStatus(fw::Store::DeleteRule(rule.id));
            // The rule's text is taken even when the delete failed, so the journal shows which
            // rule was tried next to the failing result.
            removed = fw::RuleText(rule);
            break;
        }
        Journal(L"Rules.Remove", wanted, removed.empty() ? std::wstring(L"(none)") : removed,
                HexResult(result));
        return result;
    }
    // Journals the name looked up before searching. The rule handed out is a stored, read-only
    // FirewallRule; no match answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) with *out null.
    HRESULT STDMETHODCALLTYPE Item(BSTR name, INetFwRule** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        std::vector<fw::Rule> rules;
        const HRESULT result = ReadStore(L"INetFwRules::Item", &fw::Store::ReadRules, rules);
        if (FAILED(result)) return result;
        const std::wstring wanted = FromBstr(name);
        Journal(L"Rules.Item", wanted);
        for (fw::Rule& rule : rules) {
            if (fw::SamePath(rule.name, wanted)) return HandOut<FirewallRule>(out, std::move(rule));
        }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    // Journals how many rules the snapshot holds; the enumeration hands each as a read-only
    // FirewallRule.
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        std::vector<fw::Rule> rules;
        const HRESULT result = ReadStore(L"INetFwRules::get__NewEnum", &fw::Store::ReadRules, rules);
        if (FAILED(result)) return result;
        Journal(L"Rules.Enumerate", std::to_wstring(rules.size()));
        return HandOutEnumeration<fw::Rule, FirewallRule>(std::move(rules), out);
    }
};

// The rule list is the only thing served; every other method answers E_NOTIMPL, journalled.
class FirewallPolicy2 final : public DispatchObject<INetFwPolicy2> {
  public:
    QV_NOT_IMPLEMENTED(INetFwPolicy2, get_CurrentProfileTypes, LONG*)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, get_FirewallEnabled, NET_FW_PROFILE_TYPE2, VARIANT_BOOL*)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, put_FirewallEnabled, NET_FW_PROFILE_TYPE2, VARIANT_BOOL)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, get_ExcludedInterfaces, NET_FW_PROFILE_TYPE2, VARIANT*)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, put_ExcludedInterfaces, NET_FW_PROFILE_TYPE2, VARIANT)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, get_BlockAllInboundTraffic, NET_FW_PROFILE_TYPE2, VARIANT_BOOL*)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, put_BlockAllInboundTraffic, NET_FW_PROFILE_TYPE2, VARIANT_BOOL)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, get_NotificationsDisabled, NET_FW_PROFILE_TYPE2, VARIANT_BOOL*)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, put_NotificationsDisabled, NET_FW_PROFILE_TYPE2, VARIANT_BOOL)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, get_UnicastResponsesToMulticastBroadcastDisabled, NET_FW_PROFILE_TYPE2,
                       VARIANT_BOOL*)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, put_UnicastResponsesToMulticastBroadcastDisabled, NET_FW_PROFILE_TYPE2,
                       VARIANT_BOOL)
    HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** rules) override {
        // Each call hands out a new, stateless rule list, but only while the service runs.
        if (rules == nullptr) return E_POINTER;
        *rules = nullptr;
        if (const HRESULT running = ServiceCheck(L"INetFwPolicy2::get_Rules"); FAILED(running))
            return running;
        return HandOut<FirewallRules>(rules);
    }
    QV_NOT_IMPLEMENTED(INetFwPolicy2, get_ServiceRestriction, INetFwServiceRestriction**)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, EnableRuleGroup, LONG, BSTR, VARIANT_BOOL)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, IsRuleGroupEnabled, LONG, BSTR, VARIANT_BOOL*)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, RestoreLocalFirewallDefaults)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, get_DefaultInboundAction, NET_FW_PROFILE_TYPE2, NET_FW_ACTION*)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, put_DefaultInboundAction, NET_FW_PROFILE_TYPE2, NET_FW_ACTION)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, get_DefaultOutboundAction, NET_FW_PROFILE_TYPE2, NET_FW_ACTION*)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, put_DefaultOutboundAction, NET_FW_PROFILE_TYPE2, NET_FW_ACTION)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, get_IsRuleGroupCurrentlyEnabled, BSTR, VARIANT_BOOL*)
    QV_NOT_IMPLEMENTED(INetFwPolicy2, get_LocalPolicyModifyState, NET_FW_MODIFY_STATE*)
};

// One authorised application: a new one, or one of the list (read-only).
class AuthorizedApplication final : public DispatchObject<INetFwAuthorizedApplication> {
  public:
    // Used by the NetFwAuthorizedApplication class factory: a writable entry to fill in and pass
    // to INetFwAuthorizedApplications::Add.
    AuthorizedApplication() = default;
    // For entries read from the store; stored_ makes the setters refuse.
    explicit AuthorizedApplication(fw::AuthorizedApplication application)
        : application_(std::move(application)), stored_(true) {}

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return ToBstr(application_.name, name); }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override {
        return SetText(L"put_Name", application_.name, name);
    }
    HRESULT STDMETHODCALLTYPE get_ProcessImageFileName(BSTR* path) override {
        return ToBstr(application_.image, path);
    }
    HRESULT STDMETHODCALLTYPE put_ProcessImageFileName(BSTR path) override {
        return SetText(L"put_ProcessImageFileName", application_.image, path);
    }
    QV_NOT_IMPLEMENTED(INetFwAuthorizedApplication, get_IpVersion, NET_FW_IP_VERSION*)
    QV_NOT_IMPLEMENTED(INetFwAuthorizedApplication, put_IpVersion, NET_FW_IP_VERSION)
    HRESULT STDMETHODCALLTYPE get_Scope(NET_FW_SCOPE* scope) override {
        // The scope is kept only as a remote-address text; anything other than "*" has no
        // NET_FW_SCOPE value here and answers E_NOTIMPL, journalled as a subnet.
        if (application_.scope != L"*")
            return NotImplemented(L"INetFwAuthorizedApplication::get_Scope (a subnet)");
        return ToValue(NET_FW_SCOPE_ALL, scope);
    }
    QV_NOT_IMPLEMENTED(INetFwAuthorizedApplication, put_Scope, NET_FW_SCOPE)
    HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR* addresses) override {
        // Answers the stored scope text itself, e.g. "*" for an entry open to all addresses.
        return ToBstr(application_.scope, addresses);
    }
    QV_NOT_IMPLEMENTED(INetFwAuthorizedApplication, put_RemoteAddresses, BSTR)
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
        return ToValue(application_.enabled ? VARIANT_TRUE : VARIANT_FALSE, enabled);
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override {
        if (stored_)
            return NotImplemented(L"INetFwAuthorizedApplication::put_Enabled (a stored application)");
        // Any nonzero VARIANT_BOOL counts as enabled.
        application_.enabled = enabled != VARIANT_FALSE;
        return S_OK;
    }

  private:
    // Same refusal as the rule's setter, but any text is taken, and a null BSTR clears the field.
    HRESULT SetText(const wchar_t* method, std::wstring& field, BSTR text) {
        if (stored_) {
            return NotImplemented(
                (std::wstring(L"INetFwAuthorizedApplication::") + method + L" (a stored application)")
                    .c_str());
        }
        field = FromBstr(text);
        return S_OK;
    }

    // The entry as the store keeps it; Add reads it back through the getters, not from this
    // member.
    fw::AuthorizedApplication application_;
    // True only for entries built from the store.
    bool stored_ = false;
};

// Like the rule list, stateless: each call reads or changes the store directly.
class AuthorizedApplications final : public DispatchObject<INetFwAuthorizedApplications> {
  public:
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        return CountStore(L"INetFwAuthorizedApplications::get_Count", &fw::Store::ReadAuthorized, count);
    }
    // Reads image path, name and enabled in that order and stops reading at the first failure.
    // enabled stays VARIANT_TRUE when its getter is skipped. An empty path or name answers
    // E_INVALIDARG. The journal always gets the path and the result; the entry's text only when
    // stored.
    HRESULT STDMETHODCALLTYPE Add(INetFwAuthorizedApplication* source) override {
        if (source == nullptr) return E_POINTER;
        if (const HRESULT running = ServiceCheck(L"INetFwAuthorizedApplications::Add"); FAILED(running)) {
            return running;
        }
        try {
            fw::AuthorizedApplication application;
            BSTR text = nullptr;
            HRESULT result = source->get_ProcessImageFileName(&text);
            application.image = FromBstr(text);
            SysFreeString(text);
            // Reset before the next getter, so the second SysFreeString cannot free the first text
            // again.
            text = nullptr;
            if (SUCCEEDED(result)) result = source->get_Name(&text);
            application.name = FromBstr(text);
            SysFreeString(text);
            VARIANT_BOOL enabled = VARIANT_TRUE;
            if (SUCCEEDED(result)) result = source->get_Enabled(&enabled);
            application.enabled = enabled != VARIANT_FALSE;
            if (SUCCEEDED(result) && (application.image.empty() || application.name.empty()))
                result = E_INVALIDARG;
            if (SUCCEEDED(result)) result = FromStatus(fw::Store::PutAuthorized(application));
            Journal(L"AuthorizedApplications.Add", application.image,
                    SUCCEEDED(result) ? fw::AuthorizedText(application) : std::wstring(), HexResult(result));
            return result;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // Passes the path straight to the store; the result is whatever status DeleteAuthorized
    // answers, journalled with the path.
    HRESULT STDMETHODCALLTYPE Remove(BSTR image) override {
        if (const HRESULT running = ServiceCheck(L"INetFwAuthorizedApplications::Remove"); FAILED(running)) {
            return running;
        }
        try {
            const std::wstring path = FromBstr(image);
            const HRESULT result = FromStatus(fw::Store::DeleteAuthorized(path));
            Journal(L"AuthorizedApplications.Remove", path, HexResult(result));
            return result;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // Finds the first entry whose program path matches by fw::SamePath and hands it out read-only;
    // no match answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). The journal gets the path before
    // the search.
    HRESULT STDMETHODCALLTYPE Item(BSTR image, INetFwAuthorizedApplication** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        std::vector<fw::AuthorizedApplication> applications;
        const HRESULT result =
            ReadStore(L"INetFwAuthorizedApplications::Item", &fw::Store::ReadAuthorized, applications);
        if (FAILED(result)) return result;
        const std::wstring path = FromBstr(image);
        Journal(L"AuthorizedApplications.Item", path);
        for (fw::AuthorizedApplication& application : applications) {
            if (fw::SamePath(application.image, path)) {
                return HandOut<AuthorizedApplication>(out, std::move(application));
            }
        }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    // Unlike the rule list, this enumeration is not journalled; each item is handed out as a
    // read-only AuthorizedApplication.
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        std::vector<fw::AuthorizedApplication> applications;
        const HRESULT result = ReadStore(L"INetFwAuthorizedApplications::get__NewEnum",
                                         &fw::Store::ReadAuthorized, applications);
        if (FAILED(result)) return result;
        return HandOutEnumeration<fw::AuthorizedApplication, AuthorizedApplication>(std::move(applications),
                                                                                    out);
    }
};

// The one profile served; it always says it is the standard one.
class FirewallProfile final : public DispatchObject<INetFwProfile> {
  public:
    // Answers without a service check, so it works even while the firewall service is stopped.
    HRESULT STDMETHODCALLTYPE get_Type(NET_FW_PROFILE_TYPE* type) override {
        return ToValue(NET_FW_PROFILE_STANDARD, type);
    }
    QV_NOT_IMPLEMENTED(INetFwProfile, get_FirewallEnabled, VARIANT_BOOL*)
    QV_NOT_IMPLEMENTED(INetFwProfile, put_FirewallEnabled, VARIANT_BOOL)
    QV_NOT_IMPLEMENTED(INetFwProfile, get_ExceptionsNotAllowed, VARIANT_BOOL*)
    QV_NOT_IMPLEMENTED(INetFwProfile, put_ExceptionsNotAllowed, VARIANT_BOOL)
    QV_NOT_IMPLEMENTED(INetFwProfile, get_NotificationsDisabled, VARIANT_BOOL*)
    QV_NOT_IMPLEMENTED(INetFwProfile, put_NotificationsDisabled, VARIANT_BOOL)
    QV_NOT_IMPLEMENTED(INetFwProfile, get_UnicastResponsesToMulticastBroadcastDisabled, VARIANT_BOOL*)
    QV_NOT_IMPLEMENTED(INetFwProfile, put_UnicastResponsesToMulticastBroadcastDisabled, VARIANT_BOOL)
    QV_NOT_IMPLEMENTED(INetFwProfile, get_RemoteAdminSettings, INetFwRemoteAdminSettings**)
    QV_NOT_IMPLEMENTED(INetFwProfile, get_IcmpSettings, INetFwIcmpSettings**)
    QV_NOT_IMPLEMENTED(INetFwProfile, get_GloballyOpenPorts, INetFwOpenPorts**)
    QV_NOT_IMPLEMENTED(INetFwProfile, get_Services, INetFwServices**)
    HRESULT STDMETHODCALLTYPE get_AuthorizedApplications(INetFwAuthorizedApplications** out) override {
        // Each call hands out a new, stateless list of authorised applications, only while the
        // service runs.
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (const HRESULT running = ServiceCheck(L"INetFwProfile::get_AuthorizedApplications");
            FAILED(running)) {
            return running;
        }
        return HandOut<AuthorizedApplications>(out);
    }
};

class FirewallPolicy final : public DispatchObject<INetFwPolicy> {
  public:
    // Reached from INetFwMgr::get_LocalPolicy; hands out a new FirewallProfile while the service
    // runs.
    HRESULT STDMETHODCALLTYPE get_CurrentProfile(INetFwProfile** profile) override {
        if (profile == nullptr) return E_POINTER;
        *profile = nullptr;
        if (const HRESULT running = ServiceCheck(L"INetFwPolicy::get_CurrentProfile"); FAILED(running)) {
            return running;
        }
        return HandOut<FirewallProfile>(profile);
    }
    QV_NOT_IMPLEMENTED(INetFwPolicy, GetProfileByType, NET_FW_PROFILE_TYPE, INetFwProfile**)
};

// The entry point of the older firewall interface: manager, then policy, then profile, then
// authorised applications, each step checking the service.
class FirewallManager final : public DispatchObject<INetFwMgr> {
  public:
    HRESULT STDMETHODCALLTYPE get_LocalPolicy(INetFwPolicy** policy) override {
        if (policy == nullptr) return E_POINTER;
        *policy = nullptr;
        if (const HRESULT running = ServiceCheck(L"INetFwMgr::get_LocalPolicy"); FAILED(running))
            return running;
        return HandOut<FirewallPolicy>(policy);
    }
    // Answers standard without a service check, matching FirewallProfile::get_Type.
    HRESULT STDMETHODCALLTYPE get_CurrentProfileType(NET_FW_PROFILE_TYPE* type) override {
        return ToValue(NET_FW_PROFILE_STANDARD, type);
    }
    QV_NOT_IMPLEMENTED(INetFwMgr, RestoreDefaults)
    QV_NOT_IMPLEMENTED(INetFwMgr, IsPortAllowed, BSTR, NET_FW_IP_VERSION, LONG, BSTR, NET_FW_IP_PROTOCOL,
                       VARIANT*, VARIANT*)
    QV_NOT_IMPLEMENTED(INetFwMgr, IsIcmpTypeAllowed, NET_FW_IP_VERSION, BSTR, BYTE, VARIANT*, VARIANT*)
};

// Hands out objects of one class for any of the interfaces the object has.
template <typename Object>
class ClassFactory final : public ComObject<IClassFactory> {
  public:
    // Aggregation is refused. The new object's first reference is dropped right after
    // QueryInterface: on success the caller holds the only one, and on an unsupported interface
    // the object is deleted and E_NOINTERFACE is answered.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID interfaceId, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        Object* created = new (std::nothrow) Object();
        if (created == nullptr) return E_OUTOFMEMORY;
        const HRESULT result = created->QueryInterface(interfaceId, object);
        created->Release();
        return result;
    }
    // Locks are only counted; DllCanUnloadNow answers S_FALSE while any is held.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            InterlockedIncrement(&g_serverLocks);
        } else {
            InterlockedDecrement(&g_serverLocks);
        }
        return S_OK;
    }
};

// A class that DllRegisterServer registers: its id and the name journalled for it.
struct ServedClass {
    const CLSID* classId;
    const wchar_t* name;
};
// Must list the same four classes as the branches of DllGetClassObject; a class only here would be
// registered yet answer CLASS_E_CLASSNOTAVAILABLE.
const ServedClass kClasses[] = {{&CLSID_NetFwPolicy2, L"NetFwPolicy2"},
                                {&CLSID_NetFwRule, L"NetFwRule"},
                                {&CLSID_NetFwMgr, L"NetFwMgr"},
                                {&CLSID_NetFwAuthorizedApplication, L"NetFwAuthorizedApplication"}};

// A braced class id takes 38 characters plus terminator, so 40 is enough for StringFromGUID2.
std::wstring ClassIdText(const CLSID& classId) {
    wchar_t text[40] = {};
    StringFromGUID2(classId, text, 40);
    return text;
}

// Writes a REG_SZ value whose size counts the terminator in bytes, e.g. "Both" is (4 + 1) * 2 = 10
// bytes. A null name writes the key's default value.
LONG SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

// Thread attach and detach calls are turned off, since nothing here keeps per-thread state.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

// Makes a new factory for each request; the same QueryInterface-then-Release step as
// CreateInstance leaves the caller holding the only reference, or deletes the factory when the
// interface is refused.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID interfaceId, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    if (IsEqualCLSID(classId, CLSID_NetFwPolicy2)) {
        factory = new (std::nothrow) ClassFactory<FirewallPolicy2>();
    } else if (IsEqualCLSID(classId, CLSID_NetFwRule)) {
        factory = new (std::nothrow) ClassFactory<FirewallRule>();
    } else if (IsEqualCLSID(classId, CLSID_NetFwMgr)) {
        factory = new (std::nothrow) ClassFactory<FirewallManager>();
    } else if (IsEqualCLSID(classId, CLSID_NetFwAuthorizedApplication)) {
        factory = new (std::nothrow) ClassFactory<AuthorizedApplication>();
    } else {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = factory->QueryInterface(interfaceId, object);
    factory->Release();
    return result;
}

// Reads both counters without locking; S_OK only when no object of this module is alive and no
// lock is held.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return g_liveObjects == 0 && g_serverLocks == 0 ? S_OK : S_FALSE;
}

// Registers this module as the in-process server of the four classes, in place of the system's.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    // A length of MAX_PATH means the path was cut short, so registration stops before writing a
    // truncated path.
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;
    // Each class's InprocServer32 key under HKEY_LOCAL_MACHINE gets this module's path and "Both"
    // threading. The first failure answers SELFREG_E_CLASS at once, leaving classes written before
    // it registered.
    for (const ServedClass& served : kClasses) {
        const std::wstring classKey = L"SOFTWARE\\Classes\\CLSID\\" + ClassIdText(*served.classId);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (classKey + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return SELFREG_E_CLASS;
        }
        const bool written = SetText(key, nullptr, path) == ERROR_SUCCESS &&
                             SetText(key, L"ThreadingModel", L"Both") == ERROR_SUCCESS;
        RegCloseKey(key);
        if (!written) return SELFREG_E_CLASS;
        // Journalled only after both values of the class were written.
        Journal(L"DllRegisterServer", served.name, path);
    }
    return S_OK;
}
