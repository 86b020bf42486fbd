// The single-instance guard against the stand-in configuration module of a staged product folder: what
// it records, when it refuses, and how it treats a record left behind.
#include "app/single_instance_guard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "guard_folders.h"
#include "qvn/win/clock.h"
#include "qvn/win/windows_version.h"

namespace {

DWORD g_tick = 0;
DWORD FixedTick() { return g_tick; }
constexpr qvn::Clock kFixedClock{.tickCount = &FixedTick};

// An owner that already holds an event, so that a refusal is seen to clear what it held.
qvn::UniqueHandle Prefilled() { return qvn::UniqueHandle{CreateEventW(nullptr, TRUE, FALSE, nullptr)}; }

class SingleInstanceGuardTest : public testing::Test {
  protected:
    void SetUp() override {
        product_ = guardtest::SharedProduct();
        static int counter = 0;
        baseName_ = L"QvGuardTest_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                    std::to_wstring(++counter) + L"_";
        app::SetGuardBaseNameForTesting(baseName_.c_str());
        WriteRecord(L"");
    }
    void TearDown() override {
        app::SetGuardBaseNameForTesting(nullptr);
        qvn::SetClockForTesting(nullptr);
    }

    std::wstring DataFile() const { return product_ + L"\\Config\\qvconfig_data.dat"; }
    void WriteRecord(const std::wstring& name) const {
        ASSERT_TRUE(guardtest::WriteFileBytes(
            DataFile(),
            "productPath=C:\\Qelvo\r\nuninstallMutexName=" + std::string(name.begin(), name.end()) + "\r\n"));
    }
    // The recorded name as the configuration's file holds it.
    std::wstring Recorded() const {
        const std::string bytes = guardtest::ReadFileBytes(DataFile());
        const std::string key = "uninstallMutexName=";
        const std::size_t start = bytes.find(key);
        if (start == std::string::npos) return L"(missing)";
        const std::size_t end = bytes.find_first_of("\r\n", start);
        const std::string value = bytes.substr(start + key.size(), end - start - key.size());
        // The file's other value must survive every write of the record.
        EXPECT_NE(bytes.find("productPath=C:\\Qelvo"), std::string::npos);
        return std::wstring(value.begin(), value.end());
    }
    static bool MutexExists(const std::wstring& objectName) {
        const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, objectName.c_str());
        if (mutex == nullptr) return false;
        CloseHandle(mutex);
        return true;
    }

    std::wstring product_;
    std::wstring baseName_;
};

TEST_F(SingleInstanceGuardTest, RecordsTheRunNameWithoutTheLocalPrefixAndClearsItAtTheEnd) {
    qvn::UniqueHandle guard = Prefilled();
    ASSERT_EQ(app::AcquireSingleInstance(guard), 1);
    ASSERT_TRUE(guard);

    const std::wstring runName = Recorded();
    ASSERT_EQ(runName.size(), baseName_.size() + 32);
    EXPECT_EQ(runName.substr(0, baseName_.size()), baseName_);
    for (const wchar_t c : runName.substr(baseName_.size())) {
        EXPECT_TRUE(std::iswdigit(c) || (c >= L'A' && c <= L'F')) << "not an upper-case hex digit";
    }
    // The object lives in the session's namespace, under the prefix that the record leaves out.
    EXPECT_TRUE(MutexExists(L"Local\\" + runName));
    EXPECT_EQ(app::MutexObjectName(runName), L"Local\\" + runName);

    guard.Reset();
    app::ReleaseSingleInstance();
    EXPECT_EQ(Recorded(), L"");
    EXPECT_FALSE(MutexExists(L"Local\\" + runName));
}

TEST_F(SingleInstanceGuardTest, SecondRunIsRefusedWhileTheFirstHoldsItsMutexAndKeepsItsRecord) {
    qvn::UniqueHandle first;
    ASSERT_EQ(app::AcquireSingleInstance(first), 1);
    ASSERT_TRUE(first);
    const std::wstring firstName = Recorded();

    qvn::UniqueHandle second = Prefilled();
    EXPECT_EQ(app::AcquireSingleInstance(second), 0);
    EXPECT_FALSE(second);
    // The refused run ends with its clean-up, which must not erase the active run's record: a third run
    // would otherwise start beside the first.
    app::ReleaseSingleInstance();
    EXPECT_EQ(Recorded(), firstName);
    qvn::UniqueHandle third = Prefilled();
    EXPECT_EQ(app::AcquireSingleInstance(third), 0);
    EXPECT_FALSE(third);

    first.Reset();
    app::ReleaseSingleInstance();
    EXPECT_EQ(Recorded(), L"");
    qvn::UniqueHandle next;
    EXPECT_EQ(app::AcquireSingleInstance(next), 1);
    ASSERT_TRUE(next);
    next.Reset();
    app::ReleaseSingleInstance();
}

TEST_F(SingleInstanceGuardTest, StaleRecordedNameDoesNotBlock) {
    // A run that crashed left its name; its mutex went with its process.
    const std::wstring stale = baseName_ + L"00112233445566778899AABBCCDDEEFF";
    WriteRecord(stale);
    qvn::UniqueHandle guard;
    ASSERT_EQ(app::AcquireSingleInstance(guard), 1);
    ASSERT_TRUE(guard);
    EXPECT_NE(Recorded(), stale);
    EXPECT_EQ(Recorded().size(), stale.size());
    guard.Reset();
    app::ReleaseSingleInstance();
    EXPECT_EQ(Recorded(), L"");
}

TEST_F(SingleInstanceGuardTest, RunNamesAreDrawnFromTheTick) {
    EXPECT_EQ(app::MakeRunName(L"Base", 1000), app::MakeRunName(L"Base", 1000));
    EXPECT_NE(app::MakeRunName(L"Base", 1000), app::MakeRunName(L"Base", 1001));
    EXPECT_EQ(app::MakeRunName(L"", 7).size(), 32u);

    qvn::SetClockForTesting(&kFixedClock);
    std::wstring names[2];
    for (int run = 0; run < 2; ++run) {
        g_tick = 5000 + run;
        qvn::UniqueHandle guard;
        ASSERT_EQ(app::AcquireSingleInstance(guard), 1);
        names[run] = Recorded();
        EXPECT_EQ(names[run], app::MakeRunName(baseName_, g_tick));
        guard.Reset();
        app::ReleaseSingleInstance();
    }
    EXPECT_NE(names[0], names[1]);
}

TEST_F(SingleInstanceGuardTest, EmptyBaseNameRefusesWithoutCreatingAnything) {
    app::SetGuardBaseNameForTesting(L"");
    qvn::UniqueHandle guard = Prefilled();
    EXPECT_EQ(app::AcquireSingleInstance(guard), 0);
    EXPECT_FALSE(guard);
    EXPECT_EQ(Recorded(), L"");
}

TEST_F(SingleInstanceGuardTest, RunGoesOnUnguardedWhenTheMutexCannotBeCreated) {
    // Another kind of object under the run's name makes every creation fail.
    qvn::SetClockForTesting(&kFixedClock);
    g_tick = 424242;
    const std::wstring objectName = L"Local\\" + app::MakeRunName(baseName_, g_tick);
    const HANDLE blocker = CreateEventW(nullptr, TRUE, FALSE, objectName.c_str());
    ASSERT_NE(blocker, nullptr);

    qvn::UniqueHandle guard = Prefilled();
    EXPECT_EQ(app::AcquireSingleInstance(guard), 1);
    EXPECT_FALSE(guard);
    EXPECT_EQ(Recorded(), L"");
    CloseHandle(blocker);
}

BOOL WINAPI ReportNt4(LPOSVERSIONINFOW info) {
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 1381;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = L'\0';
    return TRUE;
}

TEST(SingleInstanceGuardNamesTest, ObjectNameHasNoPrefixBeforeWindows2000) {
    qvn::SetWindowsVersionSeamsForTesting(ReportNt4, nullptr);
    qvn::ResetWindowsVersionForTesting();
    EXPECT_EQ(app::MutexObjectName(L"RunName"), L"RunName");
    qvn::SetWindowsVersionSeamsForTesting(nullptr, nullptr);
    qvn::ResetWindowsVersionForTesting();
    EXPECT_EQ(app::MutexObjectName(L"RunName"), L"Local\\RunName");
}

}  // namespace
