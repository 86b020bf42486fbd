// A console host that does not end while the engine waits for it: the stand-in console host's commands
// wait for an event of this scope (QV_COMMAND_HOLD_EVENT), and the engine's wait runs on a clock that
// stands still until the command is held (so that its journal line is written within the test) and then
// leaps 20 s at every reading, so that the wait's bound of a minute passes in a few of its 100 ms rounds.
// The clock starts just before the tick count wraps; the pauses and waits stay those of the clock the
// scope replaces. Every held command ends when the scope does.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "qvn/win/clock.h"

class HeldConsoleHost {
  public:
    HeldConsoleHost() {
        // A name of each scope's own: a command of an earlier scope may still hold that scope's event.
        static int scopes = 0;
        const std::wstring name =
            L"QvHeldConsoleHost_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++scopes);
        hold_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        held_ = CreateEventW(nullptr, TRUE, FALSE, (name + L".held").c_str());
        SetEnvironmentVariableW(L"QV_COMMAND_HOLD_EVENT", name.c_str());
        start_ = now_ = 0u - 10000u;
        heldNow_ = held_;
        giveUp_ = false;
        earlier_ = qvn::SetClockForTesting(nullptr);
        if (earlier_ != nullptr) clock_ = *earlier_;
        clock_.tickCount = &Leap;
        qvn::SetClockForTesting(&clock_);
    }
    ~HeldConsoleHost() {
        qvn::SetClockForTesting(earlier_);
        SetEnvironmentVariableW(L"QV_COMMAND_HOLD_EVENT", nullptr);
        if (hold_ != nullptr) {
            SetEvent(hold_);
            CloseHandle(hold_);
        }
        heldNow_ = nullptr;
        if (held_ != nullptr) CloseHandle(held_);
    }
    HeldConsoleHost(const HeldConsoleHost&) = delete;
    HeldConsoleHost& operator=(const HeldConsoleHost&) = delete;

    [[nodiscard]] bool Ready() const { return hold_ != nullptr && held_ != nullptr; }
    // How far the wait's clock has gone since the scope began.
    [[nodiscard]] static DWORD ClockAdvance() { return now_ - start_; }

    // Runs the work on a thread of its own and tells whether it returned within the real time given.
    // Either way the held commands are then let go and the clock set going, so that work which waits
    // without a bound, or for a command that was never held, still ends; the thread is joined.
    bool ReturnsWithin(const std::function<void()>& work, DWORD milliseconds) {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread worker([&] {
            work();
            SetEvent(done);
        });
        const bool returned = WaitForSingleObject(done, milliseconds) == WAIT_OBJECT_0;
        giveUp_ = true;
        SetEvent(hold_);
        worker.join();
        CloseHandle(done);
        return returned;
    }

  private:
    static DWORD Leap() {
        const HANDLE held = heldNow_.load();
        if (giveUp_ || (held != nullptr && WaitForSingleObject(held, 0) == WAIT_OBJECT_0)) now_ += 20000;
        return now_;
    }

    HANDLE hold_ = nullptr;
    HANDLE held_ = nullptr;
    qvn::Clock clock_;
    const qvn::Clock* earlier_ = nullptr;
    static inline std::atomic<HANDLE> heldNow_{nullptr};
    static inline std::atomic<bool> giveUp_{false};
    static inline std::atomic<DWORD> start_{0};
    static inline std::atomic<DWORD> now_{0};
};
