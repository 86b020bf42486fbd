// trace_drain.exe against a viewer of the test's own (objects under a suffix of its own, as the step trace's
// name seam gives them): it returns only once the viewer is ready for the next line, and never leaves the
// viewer's mutex held or its readiness taken.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "qvn/win/step_trace.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_trace_viewer.h"

namespace {

using ::testing::ElementsAre;

constexpr DWORD kNoViewer = 2;
constexpr DWORD kMutexHeld = 3;
constexpr DWORD kBufferNotReady = 4;

// The drain's exit status, with each of its waits bounded by `boundMs`.
DWORD Drain(const std::wstring& suffix, DWORD boundMs) {
    const std::wstring program = testsupport::BuildPath(QV_TRACE_DRAIN_RELATIVE) + L"\\trace_drain.exe";
    const testsupport::RunResult result = testsupport::Run(
        program, testsupport::QuotedCommandLine(program, std::to_wstring(boundMs) + L" --suffix " + suffix),
        30000);
    EXPECT_TRUE(result.started) << "error " << result.error;
    EXPECT_TRUE(result.ended);
    return result.exitCode.value_or(99);
}

bool IsSet(HANDLE event) {
    if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) return false;
    SetEvent(event);
    return true;
}

// A viewer that is still writing out the last line (its buffer not ready) holds the drain until the bound;
// a mutex that a writer keeps does too. Neither is left taken afterwards.
TEST(TraceDrain, WaitsForTheViewerAndGivesEverythingBack) {
    TestTraceViewer viewer(false);
    ASSERT_TRUE(viewer.Ready());

    EXPECT_EQ(Drain(viewer.Suffix(), 200), kBufferNotReady);
    ASSERT_EQ(WaitForSingleObject(viewer.Mutex(), 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "mutex kept";

    // This thread now holds the mutex, as a writer in the middle of a hand-off does.
    SetEvent(viewer.BufferReady());
    EXPECT_EQ(Drain(viewer.Suffix(), 200), kMutexHeld);
    EXPECT_TRUE(IsSet(viewer.BufferReady())) << "the drain took the readiness without the mutex";
    ReleaseMutex(viewer.Mutex());

    EXPECT_EQ(Drain(viewer.Suffix(), 5000), 0u);
    EXPECT_TRUE(IsSet(viewer.BufferReady())) << "the next writer would find the viewer busy";
    ASSERT_EQ(WaitForSingleObject(viewer.Mutex(), 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "mutex kept";
    ReleaseMutex(viewer.Mutex());
}

// Once the drain has returned, the viewer has every line handed to it: nothing more to wait for.
TEST(TraceDrain, ReturnsOnceTheViewerHasTakenTheLastLine) {
    TestTraceViewer viewer;
    ASSERT_TRUE(viewer.Ready());
    viewer.Start();
    for (int line = 0; line < 20; ++line) {
        SCOPED_TRACE(line);
        const std::wstring text = L"line " + std::to_wstring(line);
        qvn::TraceStep(qvn::kStepTraceCategory, qvn::kStepTraceTag, L"%ls", text.c_str());
        ASSERT_EQ(Drain(viewer.Suffix(), 5000), 0u);
        EXPECT_THAT(viewer.TakeMessages(), ElementsAre(text));
    }
    viewer.Stop();
}

// Without a viewer there is nothing to drain; no object of the viewer's is made in its place.
TEST(TraceDrain, ReportsAMissingViewerAndMakesNoneOfItsObjects) {
    const std::wstring suffix = L"_drain_none_" + std::to_wstring(GetCurrentProcessId());
    EXPECT_EQ(Drain(suffix, 200), kNoViewer);
    const qvn::UniqueHandle mutex{
        OpenMutexW(SYNCHRONIZE, FALSE, (std::wstring(qvn::kTraceViewerMutexName) + suffix).c_str())};
    const qvn::UniqueHandle ready{
        OpenEventW(SYNCHRONIZE, FALSE, (std::wstring(qvn::kTraceViewerBufferReadyName) + suffix).c_str())};
    EXPECT_FALSE(mutex);
    EXPECT_FALSE(ready);
}

}  // namespace
