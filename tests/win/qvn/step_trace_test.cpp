#include "qvn/win/step_trace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvn/win/clock.h"
#include "tests/support/test_trace_viewer.h"

namespace {

// Every wait of the hand-off, with the bound it was given. The buffer wait times out at once; the others
// ask the object without waiting, so that a held mutex costs the test no time.
std::vector<DWORD> g_waits;
DWORD TimeOutTheBufferWait(HANDLE handle, DWORD milliseconds) {
    g_waits.push_back(milliseconds);
    if (milliseconds == qvn::kTraceViewerWaitMs) return WAIT_TIMEOUT;
    return WaitForSingleObject(handle, 0);
}
constexpr qvn::Clock kBufferTimeOutClock{.waitForObject = &TimeOutTheBufferWait};

class StepTraceTest : public ::testing::Test {
  protected:
    void TearDown() override { qvn::SetClockForTesting(nullptr); }
};

// The viewer reads the record by offsets; every field must sit where the viewer looks for it.
TEST_F(StepTraceTest, WritesTheRecordAtItsOffsetsAndSignalsTheViewer) {
    TestTraceViewer viewer;
    ASSERT_TRUE(viewer.Ready());
    std::memset(const_cast<qvn::TraceViewerRecord*>(&viewer.Buffer()), 0xCC, sizeof(qvn::TraceViewerRecord));
    ASSERT_TRUE(SetEvent(viewer.BufferReady()));

    qvn::TraceStep(qvn::kStepTraceCategory, qvn::kStepTraceTag, L"Stop AgentSrv : %ls [%d]", L"QvAgent", 7);

    ASSERT_EQ(WaitForSingleObject(viewer.DataReady(), 0), WAIT_OBJECT_0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&viewer.Buffer());
    const unsigned char expectedHead[] = {
        26,   0,    0,    0,                             // category
        0,    0,    0,    0,                             // reserved
        0x0D, 0x00, 0x1A, 0xC2, 0x59, 0xAF, 0xC5, 0x4B,  // tag: Data1, Data2, Data3 little-endian
        0x95, 0xDD, 0x86, 0xA0, 0x6C, 0xD7, 0x40, 0xA4,  // then the bytes in text order
    };
    EXPECT_EQ(std::memcmp(bytes, expectedHead, sizeof expectedHead), 0);
    std::uint32_t processId = 0;
    std::memcpy(&processId, bytes + 24, 4);
    EXPECT_EQ(processId, GetCurrentProcessId());
    const std::wstring expected = L"Stop AgentSrv : QvAgent [7]";
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(bytes + 28)), expected);
    // The message is NUL-terminated inside the record.
    EXPECT_EQ(reinterpret_cast<const wchar_t*>(bytes + 28)[expected.size()], L'\0');
    // The mutex is released and no longer held by this thread's hand-off.
    std::thread([&] {
        const DWORD result = WaitForSingleObject(viewer.Mutex(), 0);
        EXPECT_EQ(result, WAIT_OBJECT_0);
        if (result == WAIT_OBJECT_0) ReleaseMutex(viewer.Mutex());
    }).join();
}

TEST_F(StepTraceTest, CutsLongMessagesTo510Characters) {
    TestTraceViewer viewer;
    ASSERT_TRUE(viewer.Ready());
    const std::wstring longText(600, L'x');
    const std::wstring cases[] = {std::wstring(510, L'a'), std::wstring(511, L'b'), longText};
    for (const std::wstring& text : cases) {
        ASSERT_TRUE(SetEvent(viewer.BufferReady()));
        qvn::TraceStep(qvn::kStepTraceCategory, qvn::kStepTraceTag, L"%ls", text.c_str());
        ASSERT_EQ(WaitForSingleObject(viewer.DataReady(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(std::wstring(viewer.Buffer().message), text.substr(0, 510));
    }
}

// A viewer that never frees its buffer costs the line after the 10-second wait, and the writer lets go
// of the mutex so that other writers are not held up for ever.
TEST_F(StepTraceTest, DropsTheLineWhenTheViewerDoesNotFreeItsBuffer) {
    TestTraceViewer viewer;
    ASSERT_TRUE(viewer.Ready());
    qvn::SetClockForTesting(&kBufferTimeOutClock);
    g_waits.clear();
    std::memset(const_cast<qvn::TraceViewerRecord*>(&viewer.Buffer()), 0, sizeof(qvn::TraceViewerRecord));

    qvn::TraceStep(qvn::kStepTraceCategory, qvn::kStepTraceTag, L"lost line");

    EXPECT_EQ(g_waits, (std::vector<DWORD>{qvn::kTraceViewerMutexWaitMs, 10000u}));
    EXPECT_EQ(WaitForSingleObject(viewer.DataReady(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(viewer.Buffer().message[0], L'\0');
    std::thread([&] {
        const DWORD result = WaitForSingleObject(viewer.Mutex(), 0);
        EXPECT_EQ(result, WAIT_OBJECT_0);
        if (result == WAIT_OBJECT_0) ReleaseMutex(viewer.Mutex());
    }).join();
}

// Anyone in the session can open the viewer's mutex and keep it. A writer waits for it only as long as
// its short bound and then drops the line, so the step that writes the line goes on; the next line,
// once the mutex is free again, reaches the viewer.
TEST_F(StepTraceTest, DropsTheLineWhenTheViewerMutexIsKept) {
    TestTraceViewer viewer;
    ASSERT_TRUE(viewer.Ready());
    qvn::SetClockForTesting(&kBufferTimeOutClock);
    g_waits.clear();
    ASSERT_TRUE(SetEvent(viewer.BufferReady()));

    // Another thread takes the mutex and keeps it until the test lets go.
    qvn::UniqueHandle taken{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    qvn::UniqueHandle letGo{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread holder([&] {
        if (WaitForSingleObject(viewer.Mutex(), 5000) != WAIT_OBJECT_0) return;
        SetEvent(taken.get());
        WaitForSingleObject(letGo.get(), 30000);
        ReleaseMutex(viewer.Mutex());
    });
    if (WaitForSingleObject(taken.get(), 5000) != WAIT_OBJECT_0) {
        SetEvent(letGo.get());
        holder.join();
        FAIL() << "the holder did not get the mutex";
    }

    // The line is written on a thread of its own, so that a writer that waited without a bound fails the
    // test instead of stopping it.
    qvn::UniqueHandle written{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread writer([&] {
        qvn::TraceStep(qvn::kStepTraceCategory, qvn::kStepTraceTag, L"kept out");
        SetEvent(written.get());
    });
    const DWORD returned = WaitForSingleObject(written.get(), 10000);
    SetEvent(letGo.get());
    writer.join();
    holder.join();

    EXPECT_EQ(returned, WAIT_OBJECT_0) << "the step line waited for the mutex without a bound";
    ASSERT_FALSE(g_waits.empty());
    EXPECT_EQ(g_waits.front(), qvn::kTraceViewerMutexWaitMs);
    EXPECT_LE(qvn::kTraceViewerMutexWaitMs, 1000u);
    EXPECT_EQ(WaitForSingleObject(viewer.DataReady(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(viewer.Buffer().message[0], L'\0');

    qvn::SetClockForTesting(nullptr);
    qvn::TraceStep(qvn::kStepTraceCategory, qvn::kStepTraceTag, L"let in");
    ASSERT_EQ(WaitForSingleObject(viewer.DataReady(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(std::wstring(viewer.Buffer().message), L"let in");
}

// Writers from several threads each hand over whole lines, one at a time.
TEST_F(StepTraceTest, HandsOverEveryLineFromConcurrentWriters) {
    TestTraceViewer viewer;
    ASSERT_TRUE(viewer.Ready());
    viewer.Start();
    constexpr int kThreads = 4;
    constexpr int kLines = 25;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                qvn::TraceStep(qvn::kStepTraceCategory, qvn::kStepTraceTag, L"writer %d line %d", t, i);
            }
        });
    }
    for (auto& writer : writers) writer.join();
    viewer.Stop();
    const auto messages = viewer.Messages();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t) {
        int next = 0;
        for (const std::wstring& message : messages) {
            if (message.rfind(L"writer " + std::to_wstring(t) + L" ", 0) == 0) {
                EXPECT_EQ(message, L"writer " + std::to_wstring(t) + L" line " + std::to_wstring(next));
                ++next;
            }
        }
        EXPECT_EQ(next, kLines);
    }
}

TEST_F(StepTraceTest, CategoryFollowsItsBitInTheMask) {
    volatile std::uint32_t mask = 0;
    qvn::SetTraceMaskForTesting(&mask);
    EXPECT_FALSE(qvn::IsTraceCategoryOn(26));
    mask = 1u << 26;
    EXPECT_TRUE(qvn::IsTraceCategoryOn(26));
    EXPECT_FALSE(qvn::IsTraceCategoryOn(25));
    EXPECT_FALSE(qvn::IsTraceCategoryOn(32));
    qvn::SetTraceMaskForTesting(nullptr);
}

// The block is opened (or made) while the program starts, before any step asks for it.
TEST_F(StepTraceTest, MaskBlockExistsFromStartUp) {
    qvn::UniqueHandle block{OpenFileMappingW(FILE_MAP_READ, FALSE, qvn::kTraceMaskName)};
    EXPECT_TRUE(block);
}

}  // namespace
