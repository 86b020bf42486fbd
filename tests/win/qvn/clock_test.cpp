#include "qvn/win/clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "qvn/win/unique_handle.h"

namespace qvn {
namespace {

std::vector<DWORD> g_pauses;
void RecordPause(DWORD milliseconds) { g_pauses.push_back(milliseconds); }
DWORD FixedTick() { return 0xFFFFFFF0u; }
DWORD TimeOut(HANDLE, DWORD) { return WAIT_TIMEOUT; }

// A clock that replaces one call leaves the other two to the system; the setter hands back the clock it
// replaced, and null puts the system's back.
TEST(ClockTest, EachMemberReplacesItsOwnCallOnly) {
    const UniqueHandle signalled{CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    ASSERT_TRUE(signalled);
    g_pauses.clear();

    const Clock pausesOnly{.pause = &RecordPause};
    EXPECT_EQ(SetClockForTesting(&pausesOnly), nullptr);
    Pause(1000);
    Pause(0);
    EXPECT_EQ(g_pauses, (std::vector<DWORD>{1000, 0}));
    EXPECT_EQ(WaitForObject(signalled.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_NE(TickCount(), FixedTick());

    const Clock others{.tickCount = &FixedTick, .waitForObject = &TimeOut};
    EXPECT_EQ(SetClockForTesting(&others), &pausesOnly);
    EXPECT_EQ(TickCount(), FixedTick());
    EXPECT_EQ(WaitForObject(signalled.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    const DWORD before = GetTickCount();
    Pause(20);
    EXPECT_GE(GetTickCount() - before, 10u) << "the system's pause";
    EXPECT_EQ(g_pauses.size(), 2u);

    EXPECT_EQ(SetClockForTesting(nullptr), &others);
    EXPECT_EQ(WaitForObject(signalled.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_NE(TickCount(), FixedTick());
}

}  // namespace
}  // namespace qvn
