/*
 * Converts between wide text and UTF-8, UTF-16 and UTF-16LE bytes, with the same results whether
 * wchar_t holds UTF-16 units or code points. Each conversion goes through code points:
 * ForEachCodePoint joins surrogate pairs out of wide text, and AppendUtf8 and AppendWide write
 * code points back out. Ill-formed input becomes U+FFFD on the UTF-8 paths, while the UTF-16 paths
 * keep unpaired surrogates as they are. Letter-case helpers and a cut-to-fit copy into fixed
 * buffers complete the set.
 */
#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

// U+FFFD, the replacement character, written in place of anything that cannot be encoded.
constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

// The caller must pass at most U+10FFFF; WideToUtf8 replaces surrogates and larger values before
// calling, so every branch writes a well-formed sequence.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// On 16-bit wchar_t a character beyond the basic plane becomes a pair; for example U+1F600 gives
// 0xF600 after the subtraction, so the units are D83D and DE00.
void AppendWide(std::wstring& out, char32_t c) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(c));
}

// Calls visit(code point) for each character of the wide text; unpaired surrogates arrive as themselves.
template <typename Visit>
void ForEachCodePoint(std::wstring_view text, Visit visit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // Only the unit's 16 bits are kept before testing for surrogates.
            c &= 0xFFFF;
            // A high surrogate at the end of the text, or one not followed by a low surrogate, is
            // passed on alone.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                const char32_t low = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        visit(c);
    }
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    ForEachCodePoint(
        text, [&out](char32_t c) { AppendUtf8(out, (IsSurrogate(c) || c > 0x10FFFF) ? kReplacement : c); });
    return out;
}

std::wstring Utf8ToWide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        // ASCII bytes map straight to one character without entering the sequence checks.
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t c = 0;
        // The first continuation byte's range also rules out overlong forms, surrogates and values
        // beyond U+10FFFF (Unicode's table of well-formed sequences).
        std::uint8_t low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // Lone continuation bytes, C0, C1 and F5 to FF can never start a sequence, so each one
            // gives one replacement.
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        std::size_t consumed = 1;
        bool valid = true;
        for (; consumed < length; ++consumed) {
            // A sequence cut off by the end of the text gives one replacement for all of its bytes
            // read so far.
            if (i + consumed >= bytes.size()) {
                valid = false;
                break;
            }
            const auto next = static_cast<std::uint8_t>(bytes[i + consumed]);
            const std::uint8_t min = consumed == 1 ? low : 0x80;
            const std::uint8_t max = consumed == 1 ? high : 0xBF;
            if (next < min || next > max) {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (valid) {
            AppendWide(out, c);
        } else {
            out.push_back(static_cast<wchar_t>(kReplacement));
        }
        // After a failure only the bytes that matched are consumed, so the offending byte starts
        // the next sequence: E0 80 gives two replacements, because E0 needs A0 to BF next.
        i += consumed;
    }
    return out;
}

// On 16-bit wchar_t the units are copied as they are, unpaired surrogates included.
std::u16string WideToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    if constexpr (sizeof(wchar_t) == 2) {
        for (const wchar_t c : text) out.push_back(static_cast<char16_t>(c));
    } else {
        for (const wchar_t wc : text) {
            auto c = static_cast<char32_t>(wc);
            // On 32-bit wchar_t a lone surrogate value falls to the else branch and stays a single
            // unit.
            if (c >= 0x10000 && c <= 0x10FFFF) {
                c -= 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(c > 0x10FFFF ? kReplacement : c));
            }
        }
    }
    return out;
}

std::wstring Utf16ToWide(std::u16string_view units) {
    std::wstring out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if constexpr (sizeof(wchar_t) == 4) {
            // Pairs become one code point; an unpaired surrogate is kept as it is, so that text read
            // from a format is written back unchanged.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
        }
        // On 16-bit wchar_t every unit, paired or not, is copied as it is.
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

Bytes WideToUtf16Le(std::wstring_view text) {
    const std::u16string units = WideToUtf16(text);
    Bytes out;
    out.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

std::wstring Utf16LeToWide(ByteSpan bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Stopping at i + 1 drops a trailing odd byte; each pair is read as low byte then high byte.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return Utf16ToWide(units);
}

bool EqualsIgnoreAsciiCase(std::wstring_view a, std::wstring_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, so non-ASCII letters that differ only in case still compare
        // unequal.
        if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
    }
    return true;
}

std::wstring AsciiLowerCase(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = AsciiToLower(c);
    return out;
}

void CopyCutToFit(wchar_t* buffer, std::size_t chars, std::wstring_view text) noexcept {
    if (buffer == nullptr || chars == 0) return;
    // Text after an embedded NUL is never copied.
    std::size_t length = text.find(L'\0');
    if (length == std::wstring_view::npos) length = text.size();
    // The cut leaves one slot for the terminator: with chars = 4, "hello" is stored as "hel"
    // followed by NUL.
    if (length > chars - 1) length = chars - 1;
    for (std::size_t i = 0; i < length; ++i) buffer[i] = text[i];
    buffer[length] = L'\0';
}

}  // namespace qvn
