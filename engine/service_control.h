// The service control operations that every step uses for the product's services, and the Service class
// that registers one of them with its description and safe-boot entry.
//
// Each operation opens the local service control manager and the named service with only the rights
// it needs, closes both before it returns, and answers with a 32-bit result: non-zero for success.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qvn/win/unique_handle.h"

// False only when the service manager says there is no such service; a service that cannot be opened
// for another reason counts as there.
bool ServiceExists(const std::wstring& name) noexcept;
// The service's current state (SERVICE_RUNNING, SERVICE_STOPPED, ...). The state is written only on
// success.
std::uint32_t ServiceQueryState(const std::wstring& name, DWORD& state) noexcept;
// Starts the service without arguments; a service that already runs counts as started.
std::uint32_t ServiceStart(const std::wstring& name) noexcept;
// Asks the service to stop and waits for it (timeoutMs, or INFINITE for no limit). Non-zero only when
// the service accepted the control and reached the stopped state.
std::uint32_t ServiceStop(const std::wstring& name, DWORD timeoutMs) noexcept;
// Polls an opened service (with SERVICE_QUERY_STATUS) until it reports SERVICE_STOPPED. Zero when a
// query fails, the time-out passes or the service's check point goes backwards.
std::uint32_t ServiceWaitStopped(SC_HANDLE service, DWORD timeoutMs) noexcept;
// Changes only the start type (SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED, ...).
std::uint32_t ServiceSetStartType(const std::wstring& name, DWORD startType) noexcept;
// Disables the service, stops it (up to 30 s, whatever the outcome) and deletes it. The result is that of
// the deletion.
std::uint32_t ServiceRemove(const std::wstring& name) noexcept;
// Adds one entry per selected trustee (bits below) to the service's access list: the access mask
// granted, or denied when deny is non-zero. Zero when no trustee is selected.
std::uint32_t ServiceSetAccess(const std::wstring& name, std::uint32_t trustees, DWORD accessMask,
                               std::uint32_t deny) noexcept;
// The configured start type, read while the service database is locked. Written only on success.
std::uint32_t ServiceQueryStartType(const std::wstring& name, DWORD& startType) noexcept;
// Takes the product's own stop protection off the service: the entries with which its installation
// denies stopping it (SERVICE_STOP alone, denied to one of the trustees of ServiceSetAccess), which keep
// even the administrators from stopping it. Every other entry stays. The service is opened with
// READ_CONTROL and WRITE_DAC, which the administrators keep. For the product's own services only, before
// they are stopped. Non-zero when no such entry is left; lifted (when given) tells whether any was taken.
std::uint32_t ServiceLiftStopProtection(const std::wstring& name, bool* lifted = nullptr) noexcept;
// Puts the product's stop protection (back) on the service: SERVICE_STOP denied to every trustee.
std::uint32_t ServiceProtectFromStop(const std::wstring& name) noexcept;

// Trustee bits of ServiceSetAccess, in the order their entries are built.
constexpr std::uint32_t kServiceTrusteeAdministrators = 1;  // S-1-5-32-544
constexpr std::uint32_t kServiceTrusteeLocalSystem = 2;     // S-1-5-18
constexpr std::uint32_t kServiceTrusteeInteractive = 4;     // S-1-5-4
constexpr std::uint32_t kServiceTrusteeUsers = 8;           // S-1-5-32-545
constexpr std::uint32_t kServiceTrusteeEveryone = 16;       // S-1-1-0
constexpr std::uint32_t kServiceTrusteeAll = 65535;

// A product service as the product registers it: its description and display name are set by the caller
// before Create.
class Service {
  public:
    // Asks for the Windows version facts, which Create needs.
    Service() noexcept;
    virtual ~Service() = default;

    // Registers the service (automatic start, own process) unless it exists, writes its description and
    // quoted image path, then sets its access: Users may start it, nobody may stop it. Non-zero when the
    // service existed or was created. Nothing happens for an image that is not an existing file or off
    // the NT platform.
    std::uint32_t Create(const std::wstring& name, const std::wstring& imagePath) noexcept;
    // Lets the service run in both safe-boot modes.
    void AddSafeBoot(const std::wstring& name) noexcept;
    // Withdraws the safe-boot entries of the service (each only where it exists).
    void RemoveSafeBoot(const std::wstring& name) noexcept;

    std::wstring description;
    std::wstring displayName;

  private:
    std::uint32_t isNtPlatform_ = 0;
};

namespace engine {

// One status reading for the stop wait: true with the status filled, false when the query failed.
using ServiceStatusQuery = std::function<bool(SERVICE_STATUS& status)>;

// The polling at the heart of ServiceWaitStopped, over any source of status readings; tests drive it
// with scripted readings.
std::uint32_t WaitForServiceStopped(const ServiceStatusQuery& query, DWORD timeoutMs) noexcept;

// The pause between two readings: a tenth of the service's wait hint, kept between 1 and 10 seconds.
DWORD ServiceStopPollInterval(DWORD waitHintMs) noexcept;

// One access entry that ServiceSetAccess adds: a well-known trustee, the access mask and the mode.
struct ServiceAccessEntry {
    WELL_KNOWN_SID_TYPE trustee;
    DWORD accessMask;
    bool deny;
};

// The entries for the trustee bits, in the bits' order; empty when no known bit is set.
std::vector<ServiceAccessEntry> ServiceAccessEntries(std::uint32_t trustees, DWORD accessMask, bool deny);

// Merges the entries into the access list (null: none yet). The new list is owned by merged (LocalFree).
bool MergeServiceAccess(PACL currentAcl, const std::vector<ServiceAccessEntry>& entries,
                        qvn::UniqueLocalMemory& merged) noexcept;

// The access list without the product's stop protection (see ServiceLiftStopProtection). The new list is
// owned by kept (LocalFree); removed counts the entries left out. False when the list cannot be read or
// built.
bool WithoutStopProtection(PACL acl, qvn::UniqueLocalMemory& kept, int& removed) noexcept;

// Seams for the service security calls, which Wine does not enforce: it opens a service with any rights,
// answers every query with an empty access list and keeps nothing that is set. Tests stand in for the
// three calls to keep each service's access list and to refuse an open as Windows would. A null member
// (or null calls) uses the system's. Call only while no operation runs.
struct ServiceSecurityCalls {
    SC_HANDLE (*openService)(SC_HANDLE manager, const wchar_t* name, DWORD access) = nullptr;
    BOOL(*querySecurity)
    (SC_HANDLE service, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor, DWORD size,
     DWORD* needed) = nullptr;
    BOOL(*setSecurity)
    (SC_HANDLE service, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) = nullptr;
};
void SetServiceSecurityCallsForTesting(const ServiceSecurityCalls* calls) noexcept;

// The stop wait measures its bound and pauses between readings through qvn's clock. Tests that count the
// steps' own pauses on that clock give the polls a pause of their own here (null: the clock's). Call
// only while no wait runs.
void SetServiceStopPollPauseForTesting(void (*pause)(DWORD milliseconds)) noexcept;

}  // namespace engine
