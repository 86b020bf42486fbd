/*
 * Service control for the product's services. Most operations open the local service control
 * manager and one service through OpenService with only the rights they need, act, and let both
 * handles close on return. Access-list changes all pass through ChangeServiceAcl: it reads the
 * discretionary list, hands it to a change (MergeServiceAccess to add entries,
 * WithoutStopProtection to strip the stop denials), and writes back only a list the change built.
 * Stopping polls through WaitForServiceStopped, pausing between readings by an interval taken from
 * the wait hint. Two atomics hold test replacements for the security calls and the poll pause;
 * when they are null, the system calls and qvn's clock are used.
 */
#include "engine/service_control.h"

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "qvn/core/registry_text.h"
#include "qvn/win/clock.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/windows_version.h"

namespace {

using qvn::UniqueScHandle;

// Null until a test sets a pause; it is read again at each pause, so a change applies from the
// next poll.
std::atomic<void (*)(DWORD)> g_stopPollPause{nullptr};

void StopPollPause(DWORD milliseconds) noexcept {
    if (const auto pause = g_stopPollPause.load(); pause != nullptr) {
        pause(milliseconds);
    } else {
        qvn::Pause(milliseconds);
    }
}

// The manager of the local machine and one service in it, each opened with the given rights.
struct OpenedService {
    // Left empty when OpenSCManagerW fails, and the service is then never opened. Callers such as
    // ServiceExists rely on this to tell the two failures apart.
    UniqueScHandle manager;
    UniqueScHandle service;
};

// Not owned: whatever table a test sets must stay alive until it is reset to null.
std::atomic<const engine::ServiceSecurityCalls*> g_securityCalls{nullptr};

// Every service open in this file goes through here, so a test seam can refuse one as Windows
// would.
SC_HANDLE OpenServiceHandle(SC_HANDLE manager, const std::wstring& name, DWORD access) noexcept {
    const engine::ServiceSecurityCalls* calls = g_securityCalls.load();
    if (calls != nullptr && calls->openService != nullptr)
        return calls->openService(manager, name.c_str(), access);
    return OpenServiceW(manager, name.c_str(), access);
}

BOOL QuerySecurity(SC_HANDLE service, PSECURITY_DESCRIPTOR descriptor, DWORD size, DWORD* needed) noexcept {
    const engine::ServiceSecurityCalls* calls = g_securityCalls.load();
    if (calls != nullptr && calls->querySecurity != nullptr) {
        return calls->querySecurity(service, DACL_SECURITY_INFORMATION, descriptor, size, needed);
    }
    return QueryServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, descriptor, size, needed);
}

BOOL SetSecurity(SC_HANDLE service, PSECURITY_DESCRIPTOR descriptor) noexcept {
    const engine::ServiceSecurityCalls* calls = g_securityCalls.load();
    if (calls != nullptr && calls->setSecurity != nullptr) {
        return calls->setSecurity(service, DACL_SECURITY_INFORMATION, descriptor);
    }
    return SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, descriptor);
}

// Because the service is opened last, GetLastError after a failed service open still holds that
// open's error.
OpenedService OpenService(const std::wstring& name, DWORD managerAccess, DWORD serviceAccess) noexcept {
    OpenedService opened;
    opened.manager.Reset(OpenSCManagerW(nullptr, nullptr, managerAccess));
    if (opened.manager) opened.service.Reset(OpenServiceHandle(opened.manager.get(), name, serviceAccess));
    return opened;
}

// The service's discretionary access list, read into a block of the process heap.
struct HeapBlockFree {
    void operator()(void* block) const noexcept { HeapFree(GetProcessHeap(), 0, block); }
};
using HeapBlock = std::unique_ptr<void, HeapBlockFree>;

// Uses the two-call pattern. The sized-zero query must fail with ERROR_INSUFFICIENT_BUFFER and
// report a non-zero size; any other outcome is false. acl then points inside descriptor, so it is
// usable only while descriptor lives. A descriptor without a list gives true with acl null.
bool ReadServiceAcl(SC_HANDLE service, HeapBlock& descriptor, PACL& acl) noexcept {
    acl = nullptr;
    DWORD needed = 0;
    QuerySecurity(service, nullptr, 0, &needed);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
    descriptor.reset(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed));
    if (!descriptor || !QuerySecurity(service, descriptor.get(), needed, &needed)) return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &acl, &defaulted)) return false;
    if (!present) acl = nullptr;
    return true;
}

// Builds a descriptor that carries only the list. Since the set call passes
// DACL_SECURITY_INFORMATION alone, the owner and other parts of the service's descriptor are left
// untouched.
bool WriteServiceAcl(SC_HANDLE service, PACL acl) noexcept {
    SECURITY_DESCRIPTOR updated{};
    return InitializeSecurityDescriptor(&updated, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&updated, TRUE, acl, FALSE) && SetSecurity(service, &updated);
}

// The trustees of ServiceSetAccess, in the order of its bits.
constexpr std::pair<std::uint32_t, WELL_KNOWN_SID_TYPE> kTrustees[] = {
    {kServiceTrusteeAdministrators, WinBuiltinAdministratorsSid},
    {kServiceTrusteeLocalSystem, WinLocalSystemSid},
    {kServiceTrusteeInteractive, WinInteractiveSid},
    {kServiceTrusteeUsers, WinBuiltinUsersSid},
    {kServiceTrusteeEveryone, WinWorldSid},
};

// An entry of the product's stop protection, exactly as ServiceSetAccess writes it.
bool IsStopProtection(const ACE_HEADER* header) noexcept {
    // Only an exact match counts. A deny entry with inheritance flags, or one whose mask is
    // SERVICE_STOP combined with other rights, is not the product's protection and is kept.
    if (header->AceType != ACCESS_DENIED_ACE_TYPE || header->AceFlags != 0) return false;
    const auto* ace = reinterpret_cast<const ACCESS_DENIED_ACE*>(header);
    if (ace->Mask != SERVICE_STOP) return false;
    // SidStart is the first DWORD of the SID stored inline in the entry, so its address is the
    // SID.
    const PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if (!IsValidSid(sid)) return false;
    // The bit is not used here: a denial to any of the five table trustees matches.
    for (const auto& [bit, trustee] : kTrustees) {
        if (IsWellKnownSid(sid, trustee)) return true;
    }
    return false;
}

// Opens the service with the two rights that reading and writing its access list need (the
// administrators keep them whatever the list denies), reads the list and writes back the list that change
// builds from it. change returns false when it cannot build one, and leaves updated empty when the list
// is to stay as it is.
template <typename Change>
std::uint32_t ChangeServiceAcl(const std::wstring& name, Change change) noexcept {
    const OpenedService opened = OpenService(name, SC_MANAGER_CONNECT, READ_CONTROL | WRITE_DAC);
    if (!opened.service) return 0;
    HeapBlock descriptor;
    PACL current = nullptr;
    if (!ReadServiceAcl(opened.service.get(), descriptor, current)) return 0;
    qvn::UniqueLocalMemory updated;
    // A change that fails gives 0 without writing. One that leaves updated empty gives 1, also
    // without writing.
    if (!change(current, updated)) return 0;
    if (!updated) return 1;
    return WriteServiceAcl(opened.service.get(), static_cast<PACL>(updated.get())) ? 1 : 0;
}

// The trailing backslash lets a service name be appended directly to form the service's key.
constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";
constexpr const wchar_t* kSafeBootKeys[] = {L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\",
                                            L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\"};

}  // namespace

namespace engine {

void SetServiceStopPollPauseForTesting(void (*pause)(DWORD milliseconds)) noexcept {
    g_stopPollPause = pause;
}

// Examples: a wait hint of 30000 ms gives 3000; a hint of 0 gives 0, raised to 1000; a hint of
// 200000 gives 20000, lowered to 10000.
DWORD ServiceStopPollInterval(DWORD waitHintMs) noexcept {
    return std::clamp<DWORD>(waitHintMs / 10, 1000, 10000);
}

void SetServiceSecurityCallsForTesting(const ServiceSecurityCalls* calls) noexcept {
    g_securityCalls = calls;
}

// Works in two passes over the same entries. The first counts the protection entries and sums the
// sizes of the kept ones. The second copies the kept entries, in their original order, into a list
// of exactly that size.
bool WithoutStopProtection(PACL acl, qvn::UniqueLocalMemory& kept, int& removed) noexcept {
    removed = 0;
    kept.Reset(nullptr);
    // With no list there is nothing to remove: the result is true, with kept empty and removed 0.
    if (acl == nullptr) return true;
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(acl, &size, sizeof(size), AclSizeInformation)) return false;
    // The kept list's size begins at the ACL header. For example, three 20-byte entries, one of
    // them protection, give a header plus 40 bytes.
    DWORD keptBytes = sizeof(ACL);
    for (DWORD i = 0; i < size.AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&header))) return false;
        if (IsStopProtection(header)) {
            ++removed;
        } else {
            keptBytes += header->AceSize;
        }
    }
    qvn::UniqueLocalMemory block{LocalAlloc(LPTR, keptBytes)};
    if (!block) return false;
    auto* newAcl = static_cast<PACL>(block.get());
    // The new list keeps the source list's revision, so each copied entry stays valid for it.
    if (!InitializeAcl(newAcl, keptBytes, acl->AclRevision)) return false;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&header))) return false;
        if (IsStopProtection(header)) continue;
        // MAXDWORD appends each entry at the end, which preserves the source order.
        if (!AddAce(newAcl, acl->AclRevision, MAXDWORD, header, header->AceSize)) return false;
    }
    // kept receives the list only after the whole copy succeeds; on any earlier false it stays
    // empty from the reset above.
    kept = std::move(block);
    return true;
}

// Bits outside the table are ignored. kServiceTrusteeAll selects all five trustees, in table
// order.
std::vector<ServiceAccessEntry> ServiceAccessEntries(std::uint32_t trustees, DWORD accessMask, bool deny) {
    std::vector<ServiceAccessEntry> entries;
    for (const auto& [bit, trustee] : kTrustees) {
        if ((trustees & bit) != 0) entries.push_back({trustee, accessMask, deny});
    }
    return entries;
}

bool MergeServiceAccess(PACL currentAcl, const std::vector<ServiceAccessEntry>& entries,
                        qvn::UniqueLocalMemory& merged) noexcept {
    try {
        // The SID buffers live in sids until after SetEntriesInAclW, because each ptstrName points
        // into one of them.
        std::vector<std::vector<BYTE>> sids;
        std::vector<EXPLICIT_ACCESSW> access;
        sids.reserve(entries.size());
        for (const ServiceAccessEntry& entry : entries) {
            std::vector<BYTE>& sid = sids.emplace_back(SECURITY_MAX_SID_SIZE);
            DWORD size = SECURITY_MAX_SID_SIZE;
            if (!CreateWellKnownSid(entry.trustee, nullptr, sid.data(), &size)) return false;
            EXPLICIT_ACCESSW item{};
            item.grfAccessPermissions = entry.accessMask;
            // DENY_ACCESS adds a denied entry for the trustee. SET_ACCESS gives an allowed entry
            // that replaces the trustee's existing allowed rights rather than adding to them.
            item.grfAccessMode = entry.deny ? DENY_ACCESS : SET_ACCESS;
            item.grfInheritance = NO_INHERITANCE;
            item.Trustee.TrusteeForm = TRUSTEE_IS_SID;
            item.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
            item.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
            access.push_back(item);
        }
        PACL newAcl = nullptr;
        // With currentAcl null, the new list holds the given entries alone. The list the call
        // returns is freed with LocalFree, which merged takes over.
        if (SetEntriesInAclW(static_cast<ULONG>(access.size()), access.data(), currentAcl, &newAcl) !=
            ERROR_SUCCESS) {
            return false;
        }
        merged.Reset(newAcl);
        return true;
    } catch (...) {
        return false;
    }
}

// The first reading only sets the baseline for state and check point, and a failed reading
// anywhere gives 0. With INFINITE, the deadline is computed but never checked.
std::uint32_t WaitForServiceStopped(const ServiceStatusQuery& query, DWORD timeoutMs) noexcept {
    try {
        const bool limited = timeoutMs != INFINITE;
        // The addition may wrap on purpose; the signed comparison below still orders it against
        // the tick count.
        const DWORD deadline = qvn::TickCount() + timeoutMs;
        SERVICE_STATUS status{};
        if (!query(status)) return 0;
        DWORD lastState = status.dwCurrentState;
        DWORD lastCheckPoint = status.dwCheckPoint;
        for (;;) {
            if (!query(status)) return 0;
            if (status.dwCurrentState == SERVICE_STOPPED) return 1;
            // The tick count wraps after 49.7 days: the signed difference still tells which comes first.
            if (limited && static_cast<LONG>(qvn::TickCount() - deadline) > 0) return 0;
            // When the state changes, the check point is not compared for that reading, since a
            // new state may restart its count.
            if (status.dwCurrentState != lastState) {
                lastState = status.dwCurrentState;
            } else if (status.dwCheckPoint < lastCheckPoint) {
                // A service that starts its progress count again is no longer stopping.
                return 0;
            }
            lastCheckPoint = status.dwCheckPoint;
            // Each pause follows the wait hint of the latest reading, so it can change as the
            // service reports new hints.
            StopPollPause(ServiceStopPollInterval(status.dwWaitHint));
        }
    } catch (...) {
        return 0;
    }
}

}  // namespace engine

// True also when the manager cannot be opened or the service open fails for another reason, such
// as denied access. Only ERROR_SERVICE_DOES_NOT_EXIST gives false.
bool ServiceExists(const std::wstring& name) noexcept {
    const OpenedService opened = OpenService(name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS);
    return opened.service || !opened.manager || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
}

std::uint32_t ServiceQueryState(const std::wstring& name, DWORD& state) noexcept {
    const OpenedService opened = OpenService(name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS);
    if (!opened.service) return 0;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(opened.service.get(), &status)) return 0;
    state = status.dwCurrentState;
    return 1;
}

std::uint32_t ServiceStart(const std::wstring& name) noexcept {
    if (name.empty()) return 0;
    const OpenedService opened = OpenService(name, SC_MANAGER_CONNECT, SERVICE_START);
    if (!opened.service) return 0;
    if (StartServiceW(opened.service.get(), 0, nullptr)) return 1;
    return GetLastError() == ERROR_SERVICE_ALREADY_RUNNING ? 1 : 0;
}

// A service that is already stopped makes ControlService fail, so the result is then 0, not 1.
std::uint32_t ServiceStop(const std::wstring& name, DWORD timeoutMs) noexcept {
    if (name.empty()) return 0;
    const OpenedService opened = OpenService(name, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!opened.service) return 0;
    SERVICE_STATUS status{};
    if (!ControlService(opened.service.get(), SERVICE_CONTROL_STOP, &status)) return 0;
    return ServiceWaitStopped(opened.service.get(), timeoutMs);
}

// Wraps the opened handle in a status query so that the shared polling loop does the waiting.
std::uint32_t ServiceWaitStopped(SC_HANDLE service, DWORD timeoutMs) noexcept {
    if (service == nullptr) return 0;
    return engine::WaitForServiceStopped(
        [service](SERVICE_STATUS& status) { return QueryServiceStatus(service, &status) != FALSE; },
        timeoutMs);
}

std::uint32_t ServiceSetStartType(const std::wstring& name, DWORD startType) noexcept {
    if (name.empty()) return 0;
    // Only the right to change the configuration: the product's own protection denies stopping its
    // services to everyone, so asking for every right would be refused.
    const OpenedService opened = OpenService(name, SC_MANAGER_CONNECT, SERVICE_CHANGE_CONFIG);
    if (!opened.service) return 0;
    // SERVICE_NO_CHANGE and the null arguments keep every setting other than the start type.
    return ChangeServiceConfigW(opened.service.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
               ? 1
               : 0;
}

std::uint32_t ServiceRemove(const std::wstring& name) noexcept {
    if (name.empty()) return 0;
    // Disabled first, so that nothing starts the service again between its stop and its deletion.
    ServiceSetStartType(name, SERVICE_DISABLED);
    // The product's own protection would keep the administrators from stopping it.
    ServiceLiftStopProtection(name);
    // A service that does not stop in time is deleted all the same: Windows removes it once it ends.
    ServiceStop(name, 30000);
    // The service is opened again, with DELETE only. The outcomes of the three steps above are
    // ignored.
    const OpenedService opened = OpenService(name, SC_MANAGER_CONNECT, DELETE);
    if (!opened.service) return 0;
    return DeleteService(opened.service.get()) ? 1 : 0;
}

std::uint32_t ServiceSetAccess(const std::wstring& name, std::uint32_t trustees, DWORD accessMask,
                               std::uint32_t deny) noexcept {
    if (name.empty()) return 0;
    try {
        const std::vector<engine::ServiceAccessEntry> entries =
            engine::ServiceAccessEntries(trustees, accessMask, deny != 0);
        // When no known trustee bit is set, the result is 0 and the service is never opened.
        if (entries.empty()) return 0;
        return ChangeServiceAcl(name, [&entries](PACL current, qvn::UniqueLocalMemory& updated) {
            return engine::MergeServiceAccess(current, entries, updated);
        });
    } catch (...) {
        return 0;
    }
}

std::uint32_t ServiceLiftStopProtection(const std::wstring& name, bool* lifted) noexcept {
    // Cleared first, so that every early return reports that nothing was lifted.
    if (lifted != nullptr) *lifted = false;
    if (name.empty()) return 0;
    int removed = 0;
    const std::uint32_t result =
        ChangeServiceAcl(name, [&removed](PACL current, qvn::UniqueLocalMemory& updated) {
            if (!engine::WithoutStopProtection(current, updated, removed)) return false;
            // Nothing to take: the list is left as it is, not written again.
            if (removed == 0) updated.Reset(nullptr);
            return true;
        });
    // True only when the list was rewritten, that is, when the change succeeded and at least one
    // entry was taken out.
    if (lifted != nullptr) *lifted = result != 0 && removed > 0;
    return result;
}

std::uint32_t ServiceProtectFromStop(const std::wstring& name) noexcept {
    return ServiceSetAccess(name, kServiceTrusteeAll, SERVICE_STOP, 1);
}

// The lock may fail and come back null. The configuration is still read in that case, and only a
// lock actually taken is released.
std::uint32_t ServiceQueryStartType(const std::wstring& name, DWORD& startType) noexcept {
    const UniqueScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_LOCK)};
    if (!manager) return 0;
    // The lock keeps another installer from changing the configuration while it is read.
    SC_LOCK lock = LockServiceDatabase(manager.get());
    std::uint32_t result = 0;
    {
        const UniqueScHandle service{OpenServiceHandle(manager.get(), name, SERVICE_QUERY_CONFIG)};
        // A configuration needing more than 4096 bytes makes QueryServiceConfigW fail, so the
        // result is then 0.
        alignas(QUERY_SERVICE_CONFIGW) BYTE buffer[4096] = {};
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
        DWORD needed = 0;
        if (service && QueryServiceConfigW(service.get(), config, sizeof(buffer), &needed)) {
            startType = config->dwStartType;
            result = 1;
        }
    }
    if (lock != nullptr) UnlockServiceDatabase(lock);
    return result;
}

// The platform flag is read once here, and Create refuses to act when it is zero.
Service::Service() noexcept : isNtPlatform_(qvn::WindowsVersion().isNtPlatform) {}

std::uint32_t Service::Create(const std::wstring& name, const std::wstring& imagePath) noexcept {
    // An early return here skips the access settings at the end. When the manager or creation
    // fails instead, they still run.
    if (!qvn::FileRemovalTool::IsPresentFile(imagePath) || isNtPlatform_ == 0) return 0;
    std::uint32_t result = 0;
    try {
        const UniqueScHandle manager{
            OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE)};
        if (manager && !name.empty() && !displayName.empty()) {
            // Opened only to test whether the service exists. A service that exists gets no
            // description or image-path write.
            UniqueScHandle service{OpenServiceHandle(manager.get(), name, SERVICE_QUERY_STATUS)};
            if (service) {
                result = 1;
            } else {
                // The image path is registered in quotes from the start: unquoted, a path with spaces
                // ("C:\Program Files\...") lets the system try "C:\Program.exe" first.
                const std::wstring quotedImage = L"\"" + imagePath + L"\"";
                // The returned handle carries only SERVICE_QUERY_STATUS; it is used solely to
                // learn that creation succeeded.
                service.Reset(CreateServiceW(manager.get(), name.c_str(), displayName.c_str(),
                                             SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quotedImage.c_str(),
                                             nullptr, nullptr, nullptr, nullptr, nullptr));
                if (service) {
                    result = 1;
                    // Both registry values are written only when a description is set; without
                    // one, the image path stays as CreateServiceW registered it.
                    if (!description.empty()) {
                        const std::wstring key = kServicesKey + name;
                        qvn::WriteStringValue(qvn::kMachineRootName, key, L"Description", description,
                                              REG_SZ);
                        qvn::WriteStringValue(qvn::kMachineRootName, key, L"ImagePath", quotedImage, REG_SZ);
                    }
                }
            }
        }
    } catch (...) {
        result = 0;
    }
    // Users may start the product's service, and nobody may stop it: the protection stays on whether or
    // not this call registered the service.
    ServiceSetAccess(name, kServiceTrusteeUsers, SERVICE_START | READ_CONTROL, 0);
    ServiceProtectFromStop(name);
    return result;
}

// Under each safe-boot key, a subkey named after the service gets the default value "Service".
// Registry errors are swallowed.
void Service::AddSafeBoot(const std::wstring& name) noexcept {
    if (name.empty()) return;
    try {
        for (const wchar_t* key : kSafeBootKeys)
            qvn::WriteStringValue(qvn::kMachineRootName, key + name, L"", L"Service", REG_SZ);
    } catch (...) {
    }
}

void Service::RemoveSafeBoot(const std::wstring& name) noexcept {
    if (name.empty()) return;
    try {
        for (const wchar_t* key : kSafeBootKeys) {
            // Each full path is the safe-boot key with the service name appended, using the key's
            // own trailing backslash.
            const std::wstring path = key + name;
            if (qvn::KeyExists(qvn::kMachineRootName, path))
                qvn::DeleteKey(qvn::kMachineRootName, path, false);
        }
    } catch (...) {
    }
}
