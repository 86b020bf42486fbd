/*
 * Splits the bytes of a version file into lines and picks the database date out of a line.
 * TextLineReader settles the encoding once, in its constructor, from the first two bytes. Each
 * ReadLine then moves position_ forward through the shared content, so lines come back strictly in
 * order and none is read twice. DateFromDbLine cleans a line and hands it to DateAfterFirstPoint,
 * which does the cutting.
 */
#include "qvn/core/version_file.h"

#include <utility>

namespace qvn {

namespace {

void RemoveAll(std::wstring& text, std::wstring_view word) {
    // The search resumes at the erase point, so text that closes up after a removal is looked at
    // again.
    for (std::size_t at = text.find(word); at != std::wstring::npos; at = text.find(word, at)) {
        text.erase(at, word.size());
    }
}

void RemoveLineBreaks(std::wstring& line) {
    std::erase_if(line, [](wchar_t c) { return c == L'\r' || c == L'\n'; });
}

}  // namespace

TextLineReader::TextLineReader(ByteSpan content, AnsiDecoder ansiDecoder)
    : content_(content), ansiDecoder_(std::move(ansiDecoder)) {
    // Only the mark FF FE selects UTF-16; any other start, FE FF included, is read as ANSI bytes.
    utf16_ = content_.size() >= 2 && content_[0] == 0xFF && content_[1] == 0xFE;
    position_ = utf16_ ? 2 : 0;
}

bool TextLineReader::ReadLine(std::wstring& line) {
    line.clear();
    if (utf16_) {
        // A trailing odd byte is not a whole character and is never returned.
        std::size_t units = 0;
        std::u16string piece;
        while (units < kTextLinePieceLength && position_ + 1 < content_.size()) {
            // Low byte first: the bytes 41 00 give the unit 0x0041.
            const auto unit = static_cast<char16_t>(content_[position_] | (content_[position_ + 1] << 8));
            position_ += 2;
            ++units;
            piece.push_back(unit);
            if (unit == u'\n') break;
        }
        if (units == 0) return false;
        // The reader hands on a C string, so the text ends at a zero unit.
        const std::size_t zero = piece.find(u'\0');
        // Units after a zero are dropped from this line, but position_ has already moved past
        // them, so they are not read again.
        if (zero != std::u16string::npos) piece.resize(zero);
        for (const char16_t unit : piece) line.push_back(static_cast<wchar_t>(unit));
    } else {
        const std::size_t start = position_;
        while (position_ - start < kTextLinePieceLength && position_ < content_.size()) {
            const std::uint8_t byte = content_[position_++];
            if (byte == '\n') break;
        }
        if (position_ == start) return false;
        std::string_view piece(reinterpret_cast<const char*>(content_.data() + start), position_ - start);
        const std::size_t zero = piece.find('\0');
        if (zero != std::string_view::npos) piece = piece.substr(0, zero);
        // Without a decoder the line stays empty, yet the read still reports true.
        if (ansiDecoder_) line = ansiDecoder_(piece);
    }
    RemoveLineBreaks(line);
    return true;
}

std::optional<std::wstring> DateFromDbLine(std::wstring_view line) {
    if (line.find(L"db=") == std::wstring_view::npos) return std::nullopt;
    std::wstring text(line);
    RemoveAll(text, L"db=");
    RemoveAll(text, L";");
    return DateAfterFirstPoint(text);
}

std::optional<std::wstring> DateAfterFirstPoint(std::wstring_view line) {
    const std::size_t point = line.find(L'.');
    // Example: in "1.1234567" only seven characters follow the point, so the result is nullopt.
    if (point == std::wstring_view::npos || line.size() - point - 1 < 8) return std::nullopt;
    return std::wstring(line.substr(point + 1, 8));
}

}  // namespace qvn
