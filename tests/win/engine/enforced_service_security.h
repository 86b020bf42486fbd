// Service security as Windows enforces it, for the service control operations under Wine, which opens a
// service with any rights, answers every query with an empty access list and keeps nothing that is set.
// While an EnforcedServiceSecurity lives, the operations' three security calls go through it: each
// service's access list is kept here (a new service starts with Windows' usual list: full control for
// the administrators and the system), and opening a service is refused with ERROR_ACCESS_DENIED, as
// Windows refuses it, when an entry that denies one of the asked rights names a group of this process's
// token (an administrator's: the administrators, everyone).
#pragma once

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/service_control.h"
#include "qvn/core/text_encoding.h"

namespace servicetest {

class EnforcedServiceSecurity {
  public:
    EnforcedServiceSecurity() {
        Lists().clear();
        Names().clear();
        engine::SetServiceSecurityCallsForTesting(&kCalls);
    }
    ~EnforcedServiceSecurity() { engine::SetServiceSecurityCallsForTesting(nullptr); }
    EnforcedServiceSecurity(const EnforcedServiceSecurity&) = delete;
    EnforcedServiceSecurity& operator=(const EnforcedServiceSecurity&) = delete;

    // The service's access list as SDDL ("D:..."), as Windows would now hold it.
    static std::wstring AclText(const std::wstring& service) {
        std::vector<BYTE> descriptor = Descriptor(service);
        LPWSTR text = nullptr;
        if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
                descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
            return std::wstring();
        }
        std::wstring result = text;
        LocalFree(text);
        return result;
    }

    // Replaces the service's access list (SDDL of a whole descriptor, e.g. "D:(A;;CCLCSWRPWPDTLOCRRC;;;BA)").
    static bool SetAclText(const std::wstring& service, const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR made = nullptr;
        ULONG size = 0;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &made, &size))
            return false;
        Lists()[Key(service)] = std::vector<BYTE>(static_cast<BYTE*>(made), static_cast<BYTE*>(made) + size);
        LocalFree(made);
        return true;
    }

  private:
    // Windows' usual list for a new service: full control for the administrators and the system.
    static constexpr wchar_t kNewService[] = L"D:(A;;0xf01ff;;;BA)(A;;0xf01ff;;;SY)";

    static std::map<std::wstring, std::vector<BYTE>>& Lists() {
        static std::map<std::wstring, std::vector<BYTE>> lists;
        return lists;
    }
    static std::map<SC_HANDLE, std::wstring>& Names() {
        static std::map<SC_HANDLE, std::wstring> names;
        return names;
    }
    static std::wstring Key(const std::wstring& service) { return qvn::AsciiLowerCase(service); }

    static std::vector<BYTE> Descriptor(const std::wstring& service) {
        if (Lists().count(Key(service)) == 0) SetAclText(service, kNewService);
        return Lists()[Key(service)];
    }

    static bool Denies(const std::wstring& service, DWORD access) {
        std::vector<BYTE> descriptor = Descriptor(service);
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL acl = nullptr;
        if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted) || !present || !acl) {
            return false;
        }
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            ACE_HEADER* header = nullptr;
            if (!GetAce(acl, i, reinterpret_cast<void**>(&header)) ||
                header->AceType != ACCESS_DENIED_ACE_TYPE) {
                continue;
            }
            auto* ace = reinterpret_cast<ACCESS_DENIED_ACE*>(header);
            BOOL member = FALSE;
            if ((ace->Mask & access) != 0 && CheckTokenMembership(nullptr, &ace->SidStart, &member) &&
                member) {
                return true;
            }
        }
        return false;
    }

    static SC_HANDLE Open(SC_HANDLE manager, const wchar_t* name, DWORD access) {
        if (Denies(name, access)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        SC_HANDLE service = OpenServiceW(manager, name, access);
        if (service != nullptr) Names()[service] = name;
        return service;
    }

    static BOOL Query(SC_HANDLE service, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR out, DWORD size,
                      DWORD* needed) {
        const auto found = Names().find(service);
        if (found == Names().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        const std::vector<BYTE> descriptor = Descriptor(found->second);
        *needed = static_cast<DWORD>(descriptor.size());
        if (out == nullptr || size < descriptor.size()) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::copy(descriptor.begin(), descriptor.end(), static_cast<BYTE*>(out));
        return TRUE;
    }

    static BOOL Set(SC_HANDLE service, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor) {
        const auto found = Names().find(service);
        if (found == Names().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Kept in the self-relative form the query hands out.
        DWORD size = 0;
        MakeSelfRelativeSD(descriptor, nullptr, &size);
        std::vector<BYTE> relative(size);
        if (size == 0 || !MakeSelfRelativeSD(descriptor, relative.data(), &size)) return FALSE;
        Lists()[Key(found->second)] = relative;
        return TRUE;
    }

    static constexpr engine::ServiceSecurityCalls kCalls{&Open, &Query, &Set};
};

}  // namespace servicetest
