// A process-wide critical section and its scoped holder.
#pragma once

#include <windows.h>

namespace qvn {

// A critical section that lives as long as its owner. Owners that are shared by the whole process create
// it on first use (a function-local static), so that no thread can enter it before it exists.
class SyncObjectEx {
  public:
    SyncObjectEx() noexcept { InitializeCriticalSection(&section_); }
    ~SyncObjectEx() { DeleteCriticalSection(&section_); }
    SyncObjectEx(const SyncObjectEx&) = delete;
    SyncObjectEx& operator=(const SyncObjectEx&) = delete;

    void Lock() noexcept { EnterCriticalSection(&section_); }
    void Unlock() noexcept { LeaveCriticalSection(&section_); }

  private:
    CRITICAL_SECTION section_;
};

// Holds a SyncObjectEx for the life of the scope.
class SyncLock {
  public:
    explicit SyncLock(SyncObjectEx& object) noexcept : object_(object) { object_.Lock(); }
    ~SyncLock() { object_.Unlock(); }
    SyncLock(const SyncLock&) = delete;
    SyncLock& operator=(const SyncLock&) = delete;

  private:
    SyncObjectEx& object_;
};

}  // namespace qvn
