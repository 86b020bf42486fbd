/*
 * Tests WindowsVersion, whose facts come from a version query that can be replaced by a seam
 * function, together with a hook for threads that wait. Each test resets the cached facts and
 * removes the seams afterwards, so later tests see the real query again. FakeQuery answers from
 * g_fake and can fail for either record size. The tests cover the real system, a table of
 * presented versions, computing only once, and a second thread that waits for a first one still
 * computing.
 */
#include "qvn/win/windows_version.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qvn {
namespace {

struct FakeVersion {
    DWORD platformId;
    DWORD major;
    DWORD minor;
    WORD servicePackMajor;
    bool extendedRecordFails;
    bool plainRecordFails;
};

FakeVersion g_fake{};
// Atomic because the concurrency test queries from two threads.
std::atomic<int> g_queries{0};

BOOL WINAPI FakeQuery(LPOSVERSIONINFOW info) {
    ++g_queries;
    // The record kind is recognised only by its size field; an extended call must not fail when
    // only the plain record is set to fail.
    const bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW);
    if (extended ? g_fake.extendedRecordFails : g_fake.plainRecordFails) return FALSE;
    // Rejects any size other than the two known records.
    if (!extended && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) return FALSE;
    info->dwPlatformId = g_fake.platformId;
    info->dwMajorVersion = g_fake.major;
    info->dwMinorVersion = g_fake.minor;
    // Only the extended record carries the service pack, so a plain-only answer leaves it unknown.
    if (extended) reinterpret_cast<OSVERSIONINFOEXW*>(info)->wServicePackMajor = g_fake.servicePackMajor;
    return TRUE;
}

class WindowsVersionTest : public testing::Test {
  protected:
    void SetUp() override {
        g_queries = 0;
        // Clears the cache so each test computes facts afresh.
        ResetWindowsVersionForTesting();
    }
    void TearDown() override {
        SetWindowsVersionSeamsForTesting(nullptr, nullptr);
        ResetWindowsVersionForTesting();
    }
};

TEST_F(WindowsVersionTest, RealSystemIsModernNt) {
    // The test prefix reports Windows 10; without a compatibility manifest Windows says 6.2.
    const WindowsVersionFacts& facts = WindowsVersion();
    EXPECT_EQ(facts.isNtPlatform, 1u);
    EXPECT_EQ(facts.isWin2000OrLater, 1u);
    EXPECT_EQ(facts.isWinXpOrLater, 1u);
    EXPECT_EQ(facts.isVistaOrLater, 1u);
    EXPECT_EQ(facts.signatureChecksUsable, 1u);
    EXPECT_EQ(facts.nativeSystemInfo.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_GT(facts.nativeSystemInfo.dwNumberOfProcessors, 0u);
}

TEST_F(WindowsVersionTest, PresentedVersions) {
    struct Case {
        const char* name;
        FakeVersion version;
        std::uint32_t nt, w2000, xp, vista, signatures;
    };
    // The flags are compared as 1 or 0. Platform 1 (Windows 98) and the no-version case both
    // report signature checks as usable, while XP needs service pack 3 from the extended record.
    const Case cases[] = {
        {"Windows 10", {2, 10, 0, 0, false, false}, 1, 1, 1, 1, 1},
        {"XP SP3", {2, 5, 1, 3, false, false}, 1, 1, 1, 0, 1},
        {"XP SP2", {2, 5, 1, 2, false, false}, 1, 1, 1, 0, 0},
        {"Windows 2000", {2, 5, 0, 4, false, false}, 1, 1, 0, 0, 0},
        {"Windows 98", {1, 4, 10, 0, false, false}, 0, 0, 0, 0, 1},
        // Without the extended record the service pack is unknown, so XP's signature checks are off.
        {"XP SP3, plain record only", {2, 5, 1, 3, true, false}, 1, 1, 1, 0, 0},
        {"no version at all", {2, 10, 0, 0, true, true}, 0, 0, 0, 0, 1},
    };
    SetWindowsVersionSeamsForTesting(&FakeQuery, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWindowsVersionForTesting();
        g_fake = c.version;
        // Computes the facts before they are read back, from the g_fake set just above.
        EnsureWindowsVersion();
        const WindowsVersionFacts& facts = WindowsVersion();
        EXPECT_EQ(facts.isNtPlatform, c.nt);
        EXPECT_EQ(facts.isWin2000OrLater, c.w2000);
        EXPECT_EQ(facts.isWinXpOrLater, c.xp);
        EXPECT_EQ(facts.isVistaOrLater, c.vista);
        EXPECT_EQ(facts.signatureChecksUsable, c.signatures);
    }
}

TEST_F(WindowsVersionTest, ComputedOnceAndNeverAgain) {
    SetWindowsVersionSeamsForTesting(&FakeQuery, nullptr);
    // The first read caches XP SP2 facts. The Windows 10 values set afterwards must not show
    // through, and the query count stays at one.
    g_fake = {2, 5, 1, 2, false, false};
    EXPECT_EQ(WindowsVersion().isVistaOrLater, 0u);
    g_fake = {2, 10, 0, 0, false, false};
    EXPECT_EQ(WindowsVersion().isVistaOrLater, 0u);
    EXPECT_EQ(g_queries.load(), 1);
}

// The first thread is held inside the version query until the second has started waiting for it.
HANDLE g_entered = nullptr;
HANDLE g_release = nullptr;
std::atomic<int> g_waits{0};

BOOL WINAPI BlockingQuery(LPOSVERSIONINFOW info) {
    SetEvent(g_entered);
    // Blocks the computing thread until the release event is set, with a five-second limit so the
    // test cannot hang.
    WaitForSingleObject(g_release, 5000);
    return FakeQuery(info);
}

// Installed as the wait hook: each call is counted and then releases the blocked query, so the
// waiting thread lets the computing one finish.
void ReleaseOnWait() {
    ++g_waits;
    SetEvent(g_release);
    Sleep(1);
}

TEST_F(WindowsVersionTest, SecondThreadWaitsForTheFirstAndSeesTheSameFacts) {
    g_entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(g_entered, nullptr);
    ASSERT_NE(g_release, nullptr);
    g_waits = 0;
    g_fake = {2, 5, 1, 3, false, false};
    SetWindowsVersionSeamsForTesting(&BlockingQuery, &ReleaseOnWait);

    WindowsVersionFacts first{}, second{};
    std::thread computing([&] { first = WindowsVersion(); });
    // The second thread starts only once the first is inside the query, so it must wait rather
    // than compute.
    ASSERT_EQ(WaitForSingleObject(g_entered, 5000), WAIT_OBJECT_0);
    std::thread waiting([&] { second = WindowsVersion(); });
    computing.join();
    waiting.join();

    // Only the first thread queried; both threads must show the same XP SP3 facts.
    EXPECT_EQ(g_queries.load(), 1);
    EXPECT_GE(g_waits.load(), 1);
    for (const WindowsVersionFacts* facts : {&first, &second}) {
        EXPECT_EQ(facts->isNtPlatform, 1u);
        EXPECT_EQ(facts->isWinXpOrLater, 1u);
        EXPECT_EQ(facts->isVistaOrLater, 0u);
        EXPECT_EQ(facts->signatureChecksUsable, 1u);
    }
    CloseHandle(g_entered);
    CloseHandle(g_release);
}

}  // namespace
}  // namespace qvn
