/*
 * Tests SystemInformation by giving it a FakeSource that answers each query from a FakeMachine's
 * fields. The fake counts every question, records the root passed to VolumeSerial and records
 * whether the Windows 9x workgroup was asked for, so tests can see which queries were made. The
 * cases cover how the machine identifier is chosen among the two disk-serial queries and the
 * volume serial, the host name and LAN group fallbacks, and that facts are gathered only once. The
 * last test runs against the real system.
 */
#include "qvn/win/system_information.h"

#include <gtest/gtest.h>

#include "qvn/core/machine_identity.h"

namespace qvn {
namespace {

// A machine presented to SystemInformation, with a count of how often each fact was asked for.
struct FakeMachine {
    // The identifier expected from this default is MachineIdentifier of its uppercase hex text,
    // L"1A2B3C4D".
    std::optional<DWORD> volumeSerial = 0x1A2B3C4D;
    // Only the drive part matters: the first test expects VolumeSerial to be asked for the root
    // L"D:\\" taken from this directory.
    std::wstring windowsDirectory = L"D:\\WINDOWS";
    // Major version 10 on platform 2, a version that takes the LAN group from WorkstationLanGroup
    // rather than Windows9xWorkgroup.
    std::optional<OSVERSIONINFOW> version = OSVERSIONINFOW{sizeof(OSVERSIONINFOW), 10, 0, 19045, 2, {}};
    SystemInformationSource::HostNameResult hostResult = SystemInformationSource::HostNameResult::kFound;
    std::wstring host = L"qv-host";
    std::optional<std::wstring> computerName = L"QV-COMPUTER";
    std::optional<std::string> driveCommandSerial;
    std::optional<std::string> storageSerial;
    std::wstring askedRoot;
    bool asked9xWorkgroup = false;
    // Total queries across all overrides; GathersOnce compares it before and after later calls to
    // prove nothing is asked again.
    int questions = 0;
};

class FakeSource final : public SystemInformationSource {
  public:
    explicit FakeSource(FakeMachine& machine) : m_(machine) {}
    // The comma expression counts the question first and then returns the field; every override
    // counts this way.
    std::wstring WindowsDirectory() override { return ++m_.questions, m_.windowsDirectory; }
    std::optional<DWORD> VolumeSerial(const std::wstring& root) override {
        m_.askedRoot = root;
        return ++m_.questions, m_.volumeSerial;
    }
    std::optional<std::wstring> UserName() override { return ++m_.questions, L"tester"; }
    std::optional<OSVERSIONINFOW> Version() override { return ++m_.questions, m_.version; }
    // Writes the host into the out parameter even when reporting failure, so tests control both
    // the text and the result.
    HostNameResult NetworkHostName(std::wstring& host) override {
        ++m_.questions;
        host = m_.host;
        return m_.hostResult;
    }
    std::optional<std::wstring> ComputerName() override { return ++m_.questions, m_.computerName; }
    std::optional<std::wstring> Windows9xWorkgroup() override {
        m_.asked9xWorkgroup = true;
        return ++m_.questions, L"WORKGROUP9X";
    }
    std::optional<std::wstring> WorkstationLanGroup() override { return ++m_.questions, L"QVDOMAIN"; }
    std::optional<std::string> DriveCommandSerial() override { return ++m_.questions, m_.driveCommandSerial; }
    std::optional<std::string> StorageQuerySerial() override { return ++m_.questions, m_.storageSerial; }

  private:
    FakeMachine& m_;
};

// SystemInformation owns the FakeSource, but the source only refers to the machine, so the machine
// must outlive the returned object.
SystemInformation Presenting(FakeMachine& machine) {
    return SystemInformation(std::make_unique<FakeSource>(machine));
}

TEST(SystemInformationTest, VolumeSerialIdentifiesAMachineWithoutDiskSerial) {
    FakeMachine machine;
    SystemInformation info = Presenting(machine);
    // Starts at 7 so the test can see the call overwrite it; 0 afterwards means the identifier did
    // not come from a disk serial.
    std::uint32_t fromDisk = 7;
    EXPECT_EQ(info.GetMachineIdentifier(fromDisk), MachineIdentifier(L"1A2B3C4D"));
    // With the 36-character length checked in the real-machine test, this compares the
    // identifier's last four characters.
    EXPECT_EQ(info.GetMachineIdentifier(fromDisk).substr(32), L"0008");
    EXPECT_EQ(fromDisk, 0u);
    EXPECT_EQ(machine.askedRoot, L"D:\\");
    EXPECT_EQ(info.GetHostName(), L"qv-host");
    EXPECT_EQ(info.GetLanGroup(), L"QVDOMAIN");
    EXPECT_EQ(info.GetUserAccount(), L"tester");
}

TEST(SystemInformationTest, DiskSerialsAndTheirFallbacks) {
    struct Case {
        const char* name;
        std::optional<std::string> driveCommand;
        std::optional<std::string> storage;
        std::wstring source;
        std::uint32_t fromDisk;
    };
    // The drive command serial wins when present, even if the storage query also answers. The
    // all-zero-then-1 drive serial is not used and, with no storage serial, the volume serial is.
    const Case cases[] = {
        {"drive command", "WD-WCC4E1234567", "OTHER", L"WD-WCC4E1234567", 1},
        {"storage query when the drive command fails", std::nullopt, "S3Z9NB0K", L"S3Z9NB0K", 1},
        {"virtual disk placeholder", "00000000000000000001", std::nullopt, L"1A2B3C4D", 0},
        {"neither method", std::nullopt, std::nullopt, L"1A2B3C4D", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        machine.driveCommandSerial = c.driveCommand;
        machine.storageSerial = c.storage;
        SystemInformation info = Presenting(machine);
        std::uint32_t fromDisk = 7;
        EXPECT_EQ(info.GetMachineIdentifier(fromDisk), MachineIdentifier(c.source));
        EXPECT_EQ(fromDisk, c.fromDisk);
    }
}

TEST(SystemInformationTest, HostNameFallbacks) {
    using Result = SystemInformationSource::HostNameResult;
    struct Case {
        const char* name;
        Result result;
        std::wstring host;
        std::optional<std::wstring> computer;
        std::wstring expected;
    };
    // A kFound answer of "UNKNOWN" is treated like a failure. Only when both queries fail does the
    // literal "Unknown" appear. kUnavailable gives an empty name without trying the computer name.
    const Case cases[] = {
        {"network query fails", Result::kFailed, L"", L"QV-COMPUTER", L"QV-COMPUTER"},
        {"network answers Unknown", Result::kFound, L"UNKNOWN", L"QV-COMPUTER", L"QV-COMPUTER"},
        {"computer name fails too", Result::kFailed, L"", std::nullopt, L"Unknown"},
        {"no network library", Result::kUnavailable, L"", L"QV-COMPUTER", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        machine.hostResult = c.result;
        machine.host = c.host;
        machine.computerName = c.computer;
        EXPECT_EQ(Presenting(machine).GetHostName(), c.expected);
    }
}

TEST(SystemInformationTest, OsCodeChoosesWhereTheLanGroupComesFrom) {
    struct Case {
        const char* name;
        std::optional<OSVERSIONINFOW> version;
        bool windows9xSettings;
        std::wstring group;
    };
    // The platform 1 major 4 case still reads the workstation group. Major 5 on platform 1, or no
    // version at all, switches to the 9x workgroup query, which asked9xWorkgroup confirms.
    const Case cases[] = {
        {"Windows 10", OSVERSIONINFOW{sizeof(OSVERSIONINFOW), 10, 0, 0, 2, {}}, false, L"QVDOMAIN"},
        {"Windows 98 (major 4)", OSVERSIONINFOW{sizeof(OSVERSIONINFOW), 4, 10, 0, 1, {}}, false, L"QVDOMAIN"},
        {"Windows Me reporting 5", OSVERSIONINFOW{sizeof(OSVERSIONINFOW), 5, 0, 0, 1, {}}, true,
         L"WORKGROUP9X"},
        {"no version", std::nullopt, true, L"WORKGROUP9X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        machine.version = c.version;
        SystemInformation info = Presenting(machine);
        EXPECT_EQ(info.GetLanGroup(), c.group);
        EXPECT_EQ(machine.asked9xWorkgroup, c.windows9xSettings);
    }
}

TEST(SystemInformationTest, GathersOnce) {
    FakeMachine machine;
    // With no volume serial and no disk serials, the identifier falls back to the text "Unknown",
    // checked at the end.
    machine.volumeSerial.reset();
    SystemInformation info = Presenting(machine);
    std::uint32_t fromDisk = 0;
    const std::wstring first = info.GetMachineIdentifier(fromDisk);
    // Everything is already gathered by the first identifier call, including host name and LAN
    // group, so this count must not grow.
    const int questions = machine.questions;
    // Changing the machine after the first call must not change the cached identifier.
    machine.volumeSerial = 0x12345678;
    EXPECT_EQ(info.GetMachineIdentifier(fromDisk), first);
    EXPECT_EQ(info.GetHostName(), L"qv-host");
    EXPECT_EQ(info.GetLanGroup(), L"QVDOMAIN");
    EXPECT_EQ(machine.questions, questions);
    // Without any serial the identifier is still formed, from "Unknown".
    EXPECT_EQ(first, MachineIdentifier(L"Unknown"));
}

// The real machine as Wine presents it: no disk serial, so the identifier comes from C:'s volume serial.
TEST(SystemInformationTest, RealMachineUnderWine) {
    SystemInformation info;
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    wchar_t text[16];
    // Formats the serial as uppercase hex without padding, the same text form the fake's default
    // serial produces.
    swprintf(text, 16, L"%X", static_cast<unsigned>(serial));

    std::uint32_t fromDisk = 7;
    const std::wstring identifier = info.GetMachineIdentifier(fromDisk);
    ASSERT_EQ(identifier.size(), 36u);
    // A real disk serial would take precedence, so the volume-serial comparison only applies when
    // the identifier reports it did not come from disk.
    if (fromDisk == 0) {
        EXPECT_EQ(identifier, MachineIdentifier(text));
    }
    EXPECT_FALSE(info.GetHostName().empty());
    EXPECT_NE(info.GetUserAccount(), L"Unknown");
    EXPECT_FALSE(info.GetLanGroup().empty());
    EXPECT_GE(info.OsCode(), 7);
}

}  // namespace
}  // namespace qvn
