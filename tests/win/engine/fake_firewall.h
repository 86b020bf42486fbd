// A fake Windows Firewall for the firewall rule object's tests. Wine's firewall COM objects only pretend
// (enumeration and most properties answer E_NOTIMPL, Add and Remove store nothing), so the engine's
// firewall object factory seam is pointed at CreateObject, which hands out small COM objects of our own
// over one process-wide State: the policy's rule list (Windows Vista and later) and the current profile's
// authorised applications (Windows XP). Tests set the State up, let the engine run, and read back what
// the engine added and removed, what it created, and whether every object it got was released.
//
// The fakes read Firewall() whenever they are called, so a test resets it (Firewall() = State{}) before it
// creates any object: resetting while objects live would lose the count of live objects.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace fakefw {

struct Rule {
    std::wstring name, application, grouping;
    long direction = 0;  // NET_FW_RULE_DIRECTION: 1 in, 2 out
    long action = 0;     // NET_FW_ACTION: 1 allow
    long profiles = 0;
    long protocol = 0;
    bool enabled = false;
};

struct AuthorizedApplication {
    std::wstring imageFileName, name;
};

struct State {
    // The policy's rule list, in order. INetFwRules::Remove takes out the first rule of the name;
    // Item finds the first one. Names are compared exactly.
    std::vector<Rule> rules;
    // XP: the current profile's authorised applications. Image file names are compared without regard to
    // letter case, as the firewall compares paths.
    std::vector<AuthorizedApplication> authorized;
    // IEnumVARIANT::Next answers E_FAIL once this many items were handed out by that enumerator; -1: never.
    int enumerationFailsAfter = -1;
    // What INetFwRules::Add and INetFwAuthorizedApplications::Add answer (the item is added only on success).
    HRESULT addResult = S_OK;
    // What the factory answers for every class (on failure *object is null and nothing is created).
    HRESULT createResult = S_OK;
    // XP: INetFwPolicy::get_CurrentProfile fails (E_FAIL) this many times before it succeeds.
    int currentProfileFailures = 0;
    // Every name passed to INetFwRules::Remove, in order, whether or not a rule had it.
    std::vector<std::wstring> removedNames;
    // Every path passed to INetFwAuthorizedApplications::Remove, in order.
    std::vector<std::wstring> removedImages;
    // Class name ("NetFwPolicy2", "NetFwRule", "NetFwMgr", "NetFwAuthorizedApplication") -> how many
    // objects of the class the factory handed out.
    std::map<std::wstring, int> created;
    // Fake COM objects alive now (each fake's constructor adds 1, its destructor subtracts 1).
    long liveObjects = 0;
};

// The one process-wide fake firewall.
State& Firewall();

// The firewall object factory: NetFwPolicy2, NetFwRule, NetFwMgr and NetFwAuthorizedApplication, asked
// for any interface the object has (its own, IDispatch or IUnknown). E_NOINTERFACE for another interface,
// REGDB_E_CLASSNOTREG for another class, State::createResult when that is a failure.
HRESULT CreateObject(REFCLSID classId, REFIID interfaceId, void** object);

}  // namespace fakefw
