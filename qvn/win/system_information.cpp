/*
 * Gathers facts that identify the machine and its user: the volume serial, account, system
 * generation, host name, LAN group and first disk's serial, then derives a machine identifier from
 * them. SystemInformation asks a SystemInformationSource for each fact, and WindowsSource answers
 * those questions from Windows APIs, the registry and disk driver queries. Each getter runs Gather
 * on first use and then returns stored fields until filled_ is set. Gather's order matters: the OS
 * code must exist before the LAN group is read, and the disk serial must be settled before the
 * identifier is made.
 */
#include "qvn/win/dll_search.h"
#include "qvn/win/system_information.h"

#include <iphlpapi.h>
#include <lm.h>
#include <winioctl.h>

#include <cwchar>
#include <string_view>
#include <vector>

#include "qvn/core/machine_identity.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"

namespace qvn {
namespace {

// The text stored for any fact that cannot be read; Gather also compares the host name with it,
// ignoring case, to decide whether the computer name takes over.
constexpr wchar_t kUnknown[] = L"Unknown";

// The drive-command interface of disk drivers (SMART), declared here because its records are not in
// every SDK's headers.
constexpr DWORD kGetDriveCommandVersion = 0x74080;
constexpr DWORD kReceiveDriveData = 0x7C088;

#pragma pack(push, 1)
// The driver's answer to the version query; only ideDeviceMap is read. Zero means there is no
// drive to ask, and bit 0x10 picks the packet identify command. Packing to 1 keeps the driver's
// layout, which the size assertion checks.
struct DriveCommandVersion {
    BYTE version;
    BYTE revision;
    BYTE reserved;
    BYTE ideDeviceMap;
    DWORD capabilities;
    DWORD reserved2[4];
};
struct DriveRegisters {
    BYTE features;
    BYTE sectorCount;
    BYTE sectorNumber;
    BYTE cylinderLow;
    BYTE cylinderHigh;
    BYTE driveHead;
    BYTE command;
    BYTE reserved;
};
// The request record; buffer[1] only marks where data would follow, so the request is sent one
// byte short of sizeof.
struct DriveCommandIn {
    DWORD bufferSize;
    DriveRegisters registers;
    BYTE driveNumber;
    BYTE reserved[3];
    DWORD reserved2[4];
    BYTE buffer[1];
};
#pragma pack(pop)
static_assert(sizeof(DriveCommandVersion) == 24);

// Each method reports any failure as nullopt, an empty string or a HostNameResult, so Gather can
// fall back step by step.
class WindowsSource final : public SystemInformationSource {
  public:
    std::wstring WindowsDirectory() override {
        wchar_t buffer[512] = {};
        const UINT length = GetWindowsDirectoryW(buffer, 512);
        // GetWindowsDirectoryW returns the required size when 512 is too small, so a length of 512
        // or more gives an empty result. Gather then keeps its "C:\" root.
        return length > 0 && length < 512 ? std::wstring(buffer, length) : std::wstring();
    }

    std::optional<DWORD> VolumeSerial(const std::wstring& root) override {
        DWORD serial = 0;
        if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
            return std::nullopt;
        }
        return serial;
    }

    std::optional<std::wstring> UserName() override {
        wchar_t buffer[512] = {};
        DWORD size = 512;
        if (!GetUserNameW(buffer, &size)) return std::nullopt;
        return std::wstring(buffer);
    }

    // Tries the extended record first and copies its four version fields into a plain record,
    // whose service-pack text stays empty. If the system refuses the extended size, it asks again
    // with the plain record.
    std::optional<OSVERSIONINFOW> Version() override {
        OSVERSIONINFOEXW extended{};
        extended.dwOSVersionInfoSize = sizeof extended;
        if (GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended))) {
            OSVERSIONINFOW plain{};
            plain.dwOSVersionInfoSize = sizeof plain;
            plain.dwMajorVersion = extended.dwMajorVersion;
            plain.dwMinorVersion = extended.dwMinorVersion;
            plain.dwBuildNumber = extended.dwBuildNumber;
            plain.dwPlatformId = extended.dwPlatformId;
            return plain;
        }
        OSVERSIONINFOW plain{};
        plain.dwOSVersionInfoSize = sizeof plain;
        if (GetVersionExW(&plain)) return plain;
        return std::nullopt;
    }

    // The library is loaded at run time, so a missing library or function gives kUnavailable
    // rather than kFailed; Gather treats the two results differently.
    HostNameResult NetworkHostName(std::wstring& hostName) override {
        using GetNetworkParamsFn = DWORD(WINAPI*)(PFIXED_INFO, PULONG);
        UniqueLibrary library{LoadSystemLibrary(L"iphlpapi.dll")};
        if (!library) return HostNameResult::kUnavailable;
        const auto getNetworkParams = reinterpret_cast<GetNetworkParamsFn>(
            reinterpret_cast<void*>(GetProcAddress(library.get(), "GetNetworkParams")));
        if (getNetworkParams == nullptr) return HostNameResult::kUnavailable;

        ULONG size = 584;
        std::vector<BYTE> buffer(size);
        DWORD status = getNetworkParams(reinterpret_cast<PFIXED_INFO>(buffer.data()), &size);
        // On overflow the call has written the needed size into size. The buffer grows to that
        // size plus one zero byte and the call is retried once; any other status means kFailed.
        if (status == ERROR_BUFFER_OVERFLOW) {
            buffer.assign(static_cast<std::size_t>(size) + 1, 0);
            status = getNetworkParams(reinterpret_cast<PFIXED_INFO>(buffer.data()), &size);
        }
        if (status != ERROR_SUCCESS) return HostNameResult::kFailed;
        const auto* info = reinterpret_cast<const FIXED_INFO*>(buffer.data());
        // strnlen is bounded by the field, so a name that fills the field without a terminator is
        // still read only within it.
        const std::size_t length = strnlen(info->HostName, sizeof info->HostName);
        hostName = AnsiToWide(std::string_view(info->HostName, length));
        return HostNameResult::kFound;
    }

    std::optional<std::wstring> ComputerName() override {
        wchar_t buffer[128] = {};
        DWORD size = 128;
        if (!GetComputerNameW(buffer, &size)) return std::nullopt;
        return std::wstring(buffer);
    }

    std::optional<std::wstring> Windows9xWorkgroup() override {
        UniqueHKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\VxD\\VNETSUP", 0,
                          KEY_READ, key.Put()) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // The size of 256 bytes is 128 wide characters; the 129th element stays zero, so the
        // string always ends even when the value fills the whole size.
        wchar_t buffer[129] = {};
        DWORD size = 256;
        DWORD type = 0;
        if (RegQueryValueExW(key.get(), L"Workgroup", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                             &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            return std::nullopt;
        }
        return std::wstring(buffer);
    }

    std::optional<std::wstring> WorkstationLanGroup() override {
        using NetWkstaGetInfoFn = NET_API_STATUS(WINAPI*)(LMSTR, DWORD, LPBYTE*);
        using NetApiBufferFreeFn = NET_API_STATUS(WINAPI*)(LPVOID);
        UniqueLibrary library{LoadSystemLibrary(L"netapi32.dll")};
        if (!library) return std::nullopt;
        const auto getInfo = reinterpret_cast<NetWkstaGetInfoFn>(
            reinterpret_cast<void*>(GetProcAddress(library.get(), "NetWkstaGetInfo")));
        const auto freeBuffer = reinterpret_cast<NetApiBufferFreeFn>(
            reinterpret_cast<void*>(GetProcAddress(library.get(), "NetApiBufferFree")));
        if (getInfo == nullptr || freeBuffer == nullptr) return std::nullopt;
        LPBYTE buffer = nullptr;
        // The level 102 record is allocated by the network API. The group is copied out before
        // freeBuffer releases it, and both happen before the library handle unloads at scope end.
        if (getInfo(nullptr, 102, &buffer) != NERR_Success || buffer == nullptr) return std::nullopt;
        const auto* info = reinterpret_cast<const WKSTA_INFO_102*>(buffer);
        std::optional<std::wstring> group;
        if (info->wki102_langroup != nullptr) group = std::wstring(info->wki102_langroup);
        freeBuffer(buffer);
        return group;
    }

    std::optional<std::string> DriveCommandSerial() override {
        UniqueFile drive{CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)};
        if (!drive) return std::nullopt;
        DriveCommandVersion version{};
        DWORD returned = 0;
        if (!DeviceIoControl(drive.get(), kGetDriveCommandVersion, nullptr, 0, &version, sizeof version,
                             &returned, nullptr) ||
            version.ideDeviceMap == 0) {
            return std::nullopt;
        }
        DriveCommandIn command{};
        // Asks for one 512-byte identify block from the drive selected by driveHead.
        command.bufferSize = 512;
        command.registers.sectorCount = 1;
        command.registers.sectorNumber = 1;
        command.registers.driveHead = 0xA0;
        // Packet (ATAPI) devices answer a different identify command.
        command.registers.command = (version.ideDeviceMap & 0x10) != 0 ? 0xA1 : 0xEC;
        BYTE answer[531] = {};
        if (!DeviceIoControl(drive.get(), kReceiveDriveData, &command, sizeof command - 1, answer,
                             sizeof answer, &returned, nullptr)) {
            return std::nullopt;
        }
        // The identify data begins 16 bytes into the answer, after the driver's result header, so
        // exactly 512 bytes from there are passed on.
        return SerialFromIdentifyData(ByteSpan{answer + 16, 512});
    }

    std::optional<std::string> StorageQuerySerial() override {
        // Opened with no data access, since only the property query is sent.
        UniqueFile drive{CreateFileW(L"\\\\.\\PhysicalDrive0", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr)};
        if (!drive) return std::nullopt;
        STORAGE_PROPERTY_QUERY query{};
        query.PropertyId = StorageDeviceProperty;
        query.QueryType = PropertyStandardQuery;
        BYTE answer[1000] = {};
        DWORD returned = 0;
        if (!DeviceIoControl(drive.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, answer,
                             sizeof answer, &returned, nullptr)) {
            return std::nullopt;
        }
        // The whole zeroed buffer is handed on, not just the count the driver returned.
        return SerialFromDeviceDescriptor(ByteSpan{answer, sizeof answer});
    }
};

}  // namespace

std::unique_ptr<SystemInformationSource> MakeWindowsSystemInformationSource() {
    return std::make_unique<WindowsSource>();
}

SystemInformation::SystemInformation() : SystemInformation(MakeWindowsSystemInformationSource()) {}

SystemInformation::SystemInformation(std::unique_ptr<SystemInformationSource> source)
    : source_(std::move(source)) {}

SystemInformation::~SystemInformation() = default;

std::wstring SystemInformation::GetLanGroup() {
    if (!filled_) Gather();
    return lanGroup_;
}

std::wstring SystemInformation::GetHostName() {
    if (!filled_) Gather();
    return hostName_;
}

std::wstring SystemInformation::GetUserAccount() {
    if (!filled_) Gather();
    return userAccount_;
}

// fromDisk follows the same test Gather uses to choose the identifier's source: 1 exactly when a
// disk serial survived.
std::wstring SystemInformation::GetMachineIdentifier(std::uint32_t& fromDisk) {
    if (!filled_) Gather();
    fromDisk = diskSerial_.empty() ? 0 : 1;
    return machineIdentifier_;
}

// Worked values: NT with major 6 gives 13; platform 1 with major 4 gives 7; platform 0 with major
// 5 gives 0; platform 1 with major 5 gives -2; an unreadable version gives -1.
std::int32_t SystemInformation::ComputeOsCode() {
    const std::optional<OSVERSIONINFOW> version = source_->Version();
    if (!version) return -1;
    // Only "below 7" matters to the gathering (the Windows 9x network settings); every NT-family system
    // and every system older than version 5 counts as 7 or more.
    if (version->dwPlatformId == VER_PLATFORM_WIN32_NT || version->dwMajorVersion < 5) {
        const DWORD major = version->dwPlatformId == VER_PLATFORM_WIN32_NT ? version->dwMajorVersion : 0;
        return static_cast<std::int32_t>(7 + major);
    }
    return version->dwPlatformId == 0 ? 0 : -2;
}

void SystemInformation::Gather() {
    // 1. The Windows volume's serial number.
    std::wstring root = L"C:\\";
    const std::wstring windows = source_->WindowsDirectory();
    // Only a directory beginning with a drive letter, a colon and a backslash changes the root:
    // "D:\Windows" gives "D:\", while an empty result keeps "C:\".
    if (windows.size() >= 3 && windows[1] == L':' && windows[2] == L'\\') root = windows.substr(0, 3);
    if (const auto serial = source_->VolumeSerial(root)) {
        wchar_t text[16];
        // The serial is written as uppercase hex with no leading zeros, so 0x1A2B3C4D becomes
        // "1A2B3C4D"; 16 characters hold the 8 digits and terminator.
        std::swprintf(text, 16, L"%X", static_cast<unsigned>(*serial));
        volumeSerial_ = text;
    } else {
        volumeSerial_ = kUnknown;
    }

    // 2. The account.
    userAccount_ = source_->UserName().value_or(kUnknown);

    // 3. The system's generation, which decides where the LAN group is read.
    osCode_ = ComputeOsCode();

    // 4. The host name; the computer name stands in when the network query fails, but not when the
    // query is not there at all.
    std::wstring host;
    switch (source_->NetworkHostName(host)) {
        case SystemInformationSource::HostNameResult::kFound:
            hostName_ = host;
            break;
        case SystemInformationSource::HostNameResult::kFailed:
            hostName_ = kUnknown;
            break;
        case SystemInformationSource::HostNameResult::kUnavailable:
            hostName_.clear();
            break;
    }
    // This also fires when the network name itself reads "unknown" in any case. If ComputerName
    // fails, "Unknown" stays, and an unavailable query leaves the name empty with no fallback.
    if (EqualsIgnoreAsciiCase(hostName_, kUnknown)) {
        if (const auto computer = source_->ComputerName()) hostName_ = *computer;
    }

    // 5. The LAN group.
    const auto group = osCode_ < 7 ? source_->Windows9xWorkgroup() : source_->WorkstationLanGroup();
    lanGroup_ = group.value_or(kUnknown);

    // 6. The first disk's serial, unless it is one that many disks share.
    std::optional<std::string> serial = source_->DriveCommandSerial();
    // The storage query runs only when the drive-command method returns nothing; an empty string
    // from the first method counts as an answer.
    if (!serial) serial = source_->StorageQuerySerial();
    diskSerial_ = serial.value_or(std::string());
    // A serial shared by many disks would give many machines one identifier, so it is dropped and
    // the volume serial is used instead.
    if (IsPlaceholderDiskSerial(diskSerial_)) diskSerial_.clear();
    noDiskSerial_ = diskSerial_.empty() ? 1 : 0;

    // 7. The identifier, from the disk serial when there is one, else from the volume serial.
    const std::wstring sourceText = diskSerial_.empty() ? volumeSerial_ : AnsiToWide(diskSerial_);
    machineIdentifier_ = MachineIdentifier(sourceText);
    // Set only after every field is written, so if anything throws earlier, the next getter runs
    // Gather again.
    filled_ = 1;
}

}  // namespace qvn
