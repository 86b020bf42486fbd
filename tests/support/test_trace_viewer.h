// A trace viewer inside the test process: it creates the viewer's objects under names of its own (the
// tracing code is pointed at them through its name seam) and collects every record a writer hands over.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvn/win/step_trace.h"
#include "qvn/win/unique_handle.h"

class TestTraceViewer {
  public:
    // With pointThisProcess the tracing code of this process writes to this viewer; without it only
    // other processes told the suffix do (they point their own name seam at it).
    explicit TestTraceViewer(bool pointThisProcess = true) : pointsThisProcess_(pointThisProcess) {
        suffix_ = L"_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter_);
        mutex_.Reset(CreateMutexW(nullptr, FALSE, Name(qvn::kTraceViewerMutexName).c_str()));
        bufferReady_.Reset(
            CreateEventW(nullptr, FALSE, FALSE, Name(qvn::kTraceViewerBufferReadyName).c_str()));
        dataReady_.Reset(CreateEventW(nullptr, FALSE, FALSE, Name(qvn::kTraceViewerDataReadyName).c_str()));
        buffer_.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         sizeof(qvn::TraceViewerRecord),
                                         Name(qvn::kTraceViewerBufferName).c_str()));
        view_ = static_cast<qvn::TraceViewerRecord*>(
            MapViewOfFile(buffer_.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(qvn::TraceViewerRecord)));
        if (pointsThisProcess_) qvn::SetTraceViewerNameSuffixForTesting(suffix_.c_str());
    }
    ~TestTraceViewer() {
        Stop();
        if (pointsThisProcess_) qvn::SetTraceViewerNameSuffixForTesting(nullptr);
        if (view_ != nullptr) UnmapViewOfFile(view_);
    }

    [[nodiscard]] bool Ready() const { return mutex_ && bufferReady_ && dataReady_ && view_ != nullptr; }
    HANDLE BufferReady() const { return bufferReady_.get(); }
    HANDLE DataReady() const { return dataReady_.get(); }
    HANDLE Mutex() const { return mutex_.get(); }
    const qvn::TraceViewerRecord& Buffer() const { return *view_; }

    // Serves writers on a thread of its own until Stop.
    void Start() {
        stop_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        thread_ = std::thread([this] {
            for (;;) {
                SetEvent(bufferReady_.get());
                const HANDLE waits[] = {dataReady_.get(), stop_.get()};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
                {
                    std::lock_guard lock(recordsLock_);
                    records_.push_back(*view_);
                }
                recordArrived_.notify_all();
            }
        });
    }
    void Stop() {
        if (!thread_.joinable()) return;
        SetEvent(stop_.get());
        thread_.join();
    }

    // Waits, at most `timeoutMs`, until the serving thread has taken every record handed over so far:
    // writers hand over under the mutex, and the thread makes the buffer ready again only after it has
    // kept the last record. The readiness taken here is given back for the next writer.
    bool Drain(DWORD timeoutMs) {
        const DWORD owned = WaitForSingleObject(mutex_.get(), timeoutMs);
        if (owned != WAIT_OBJECT_0 && owned != WAIT_ABANDONED) return false;
        const bool drained = WaitForSingleObject(bufferReady_.get(), timeoutMs) == WAIT_OBJECT_0;
        if (drained) SetEvent(bufferReady_.get());
        ReleaseMutex(mutex_.get());
        return drained;
    }

    std::vector<qvn::TraceViewerRecord> Records() {
        std::lock_guard lock(recordsLock_);
        return records_;
    }
    const std::wstring& Suffix() const { return suffix_; }
    // The messages received so far, which are then forgotten.
    std::vector<std::wstring> TakeMessages() {
        std::vector<std::wstring> messages;
        std::lock_guard lock(recordsLock_);
        for (const auto& record : records_) messages.emplace_back(record.message);
        records_.clear();
        return messages;
    }
    // The same, once at least `count` messages have arrived or the time is up: a writer in another
    // process may have ended before this viewer's thread took its last record from the buffer.
    std::vector<std::wstring> TakeMessages(std::size_t count, DWORD timeoutMs) {
        {
            std::unique_lock lock(recordsLock_);
            recordArrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return records_.size() >= count; });
        }
        return TakeMessages();
    }
    std::vector<std::wstring> Messages() {
        std::vector<std::wstring> messages;
        for (const auto& record : Records()) messages.emplace_back(record.message);
        return messages;
    }

  private:
    std::wstring Name(const wchar_t* base) const { return base + suffix_; }

    static inline int counter_ = 0;
    bool pointsThisProcess_;
    std::wstring suffix_;
    qvn::UniqueHandle mutex_;
    qvn::UniqueHandle bufferReady_;
    qvn::UniqueHandle dataReady_;
    qvn::UniqueHandle buffer_;
    qvn::UniqueHandle stop_;
    qvn::TraceViewerRecord* view_ = nullptr;
    std::thread thread_;
    std::mutex recordsLock_;
    std::condition_variable recordArrived_;
    std::vector<qvn::TraceViewerRecord> records_;
};
