// The diagnostic log's messages, caught for a test while a LogCapture object lives.
#pragma once

#include <string>
#include <vector>

#include "qvn/win/trace_log.h"

namespace testlog {

// Catch is a plain function that reaches the live capture's lines through the static Current
// pointer, so only one capture is served at a time. A newer capture takes the pointer over, and
// the destruction of either one clears both the log output and the pointer.
class LogCapture {
  public:
    LogCapture() {
        Current() = &lines_;
        qvn::SetTraceLogOutputsForTesting(&Catch, nullptr);
    }
    ~LogCapture() {
        qvn::SetTraceLogOutputsForTesting(nullptr, nullptr);
        Current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] const std::vector<std::wstring>& Lines() const { return lines_; }
    // Whether any message holds the text.
    [[nodiscard]] bool Mentions(const std::wstring& part) const {
        for (const std::wstring& line : lines_) {
            if (line.find(part) != std::wstring::npos) return true;
        }
        return false;
    }

  private:
    static std::vector<std::wstring>*& Current() {
        // A function-local static gives this header-only class one shared pointer without a
        // definition in a source file.
        static std::vector<std::wstring>* current = nullptr;
        return current;
    }
    static void Catch(const wchar_t* text) {
        // Messages that arrive while no capture is live are dropped.
        if (Current() != nullptr) Current()->push_back(text);
    }

    std::vector<std::wstring> lines_;
};

}  // namespace testlog
