// printf-style formatting of wide text for the trace and the diagnostic log.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace qvn {

// Formats the arguments (wide strings as %ls) into at most maxChars characters (and never more than
// 65,536); a longer text is cut there. A formatting error or a null format gives "".
std::wstring FormatWideText(const wchar_t* format, va_list args, std::size_t maxChars) noexcept;

}  // namespace qvn
