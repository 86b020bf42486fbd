#include "qvn/win/trace_log.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>

namespace qvn {

void TraceLog(const wchar_t* format, ...) noexcept {
    if (format == nullptr) return;
    wchar_t message[1024];
    va_list args;
    va_start(args, format);
    const int written = _vsnwprintf(message, sizeof message / sizeof message[0] - 1, format, args);
    va_end(args);
    message[written < 0 ? sizeof message / sizeof message[0] - 1 : written] = L'\0';
    OutputDebugStringW(message);
}

}  // namespace qvn
