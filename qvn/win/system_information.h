// Facts that identify the machine and the user, gathered once per object.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qvn {

// Where SystemInformation gets each fact from. The real source asks Windows; tests present machines
// that Wine cannot (a readable disk serial, a failing network query, Windows 9x).
class SystemInformationSource {
  public:
    enum class HostNameResult { kFound, kFailed, kUnavailable };

    virtual ~SystemInformationSource() = default;
    virtual std::wstring WindowsDirectory() = 0;
    virtual std::optional<DWORD> VolumeSerial(const std::wstring& root) = 0;
    virtual std::optional<std::wstring> UserName() = 0;
    // The version record as GetVersionExW fills it; nullopt when it cannot be read.
    virtual std::optional<OSVERSIONINFOW> Version() = 0;
    // The network parameters' host name; kUnavailable when the library or its function is missing.
    virtual HostNameResult NetworkHostName(std::wstring& hostName) = 0;
    virtual std::optional<std::wstring> ComputerName() = 0;
    virtual std::optional<std::wstring> Windows9xWorkgroup() = 0;
    virtual std::optional<std::wstring> WorkstationLanGroup() = 0;
    // The first physical disk's serial, by the drive-command method and by the storage query.
    virtual std::optional<std::string> DriveCommandSerial() = 0;
    virtual std::optional<std::string> StorageQuerySerial() = 0;
};

// The source that asks Windows.
[[nodiscard]] std::unique_ptr<SystemInformationSource> MakeWindowsSystemInformationSource();

class SystemInformation {
  public:
    SystemInformation();
    explicit SystemInformation(std::unique_ptr<SystemInformationSource> source);
    virtual ~SystemInformation();

    std::wstring GetLanGroup();
    std::wstring GetHostName();
    std::wstring GetUserAccount();
    // The 36-character identifier; fromDisk is 1 when it comes from the disk serial, else 0.
    std::wstring GetMachineIdentifier(std::uint32_t& fromDisk);

    // The gathered facts, for tests and diagnostics.
    [[nodiscard]] std::int32_t OsCode() const noexcept { return osCode_; }
    [[nodiscard]] const std::string& DiskSerial() const noexcept { return diskSerial_; }
    [[nodiscard]] const std::wstring& VolumeSerialText() const noexcept { return volumeSerial_; }

  private:
    void Gather();
    std::int32_t ComputeOsCode();

    std::unique_ptr<SystemInformationSource> source_;
    std::uint32_t filled_ = 0;
    std::uint32_t noDiskSerial_ = 0;
    std::int32_t osCode_ = -2;
    std::wstring volumeSerial_;
    std::wstring userAccount_;
    std::wstring hostName_;
    std::wstring lanGroup_;
    std::string diskSerial_;
    std::wstring machineIdentifier_;
};

}  // namespace qvn
