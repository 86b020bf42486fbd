// The engine database's version files: how their text is split into lines and where a line holds the
// database date.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qvn/core/bytes.h"

namespace qvn {

// The longest piece one line read returns, in characters (UTF-16 files) or bytes (ANSI files); a longer
// line comes back in several pieces.
inline constexpr std::size_t kTextLinePieceLength = 8191;

// Reads the lines of a text file's content the way the product reads its version files: a file that
// begins with the bytes FF FE is UTF-16LE (the mark itself is skipped); any other file is ANSI text,
// converted by the given function. Each read returns the text up to and including the next line feed,
// or at most kTextLinePieceLength units, cut at a zero unit, with every "\r" and "\n" removed.
class TextLineReader {
  public:
    using AnsiDecoder = std::function<std::wstring(std::string_view)>;

    TextLineReader(ByteSpan content, AnsiDecoder ansiDecoder);

    // False at the end of the content.
    [[nodiscard]] bool ReadLine(std::wstring& line);

  private:
    ByteSpan content_;
    AnsiDecoder ansiDecoder_;
    bool utf16_ = false;
    std::size_t position_ = 0;
};

// The database date of a "db=" line: every "db=" and every ";" removed, then the rule of
// DateAfterFirstPoint. nullopt when the line holds no "db=".
[[nodiscard]] std::optional<std::wstring> DateFromDbLine(std::wstring_view line);

// The eight characters after the first "."; nullopt when there is no "." or fewer than eight follow it.
[[nodiscard]] std::optional<std::wstring> DateAfterFirstPoint(std::wstring_view line);

}  // namespace qvn
