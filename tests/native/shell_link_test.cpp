// Shell links as the shell writes them, and as nobody should: the target is read only from what lies
// within the file's bytes, and only a target strictly below the folder counts.
#include "qvn/core/shell_link.h"

#include <gtest/gtest.h>

#include <string>

#include "qvn/core/bytes.h"
#include "qvn/core/text_encoding.h"

namespace {

using qvn::Bytes;

// Writes the low 16 bits of value, low byte first; anything above 0xFFFF is dropped by the casts,
// so 0x10001 would be written as 1.
void Append16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// The text's bytes as they are, then one NUL byte; an empty text becomes the lone NUL, which is
// how the empty suffix is stored.
void AppendText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}
// UTF-16LE units followed by a two-byte zero unit, the wide counterpart of AppendText.
void AppendWideText(Bytes& out, const std::wstring& text) {
    const Bytes units = qvn::WideToUtf16Le(text);
    out.insert(out.end(), units.begin(), units.end());
    Append16(out, 0);
}

// A link as the shell saves one: an item list (its content is not read), the link information with the
// local path (ANSI, or with the wide offsets too), then the counted texts.
struct LinkParts {
    // Decides whether the item list is written and sets bit 0x1 to match.
    bool idList = true;
    // The default local path lies inside kProduct, so a link built from default parts leads below
    // it.
    std::string ansiBase = "C:\\Program Files\\Qelvo\\QvLaunch.exe";
    std::string ansiSuffix;
    std::wstring wideBase;  // when set, the block carries wide offsets
    std::wstring relative;  // when set, a relative-path text
    bool linkInfo = true;
    // Sets bit 0x100 only; the link-information block is still written when linkInfo is true, and
    // the "link information ignored" case expects the reader to drop it.
    bool forceNoLinkInfo = false;
    // Chooses UTF-16LE with bit 0x80, or ANSI bytes, for the counted texts; the link-information
    // strings are unaffected.
    bool unicode = true;
};

// Lays out, in order: a 0x4C-byte header holding its own size, 16 fixed bytes and the flags; an
// optional item list; an optional link-information block whose offsets count from the block's
// start; the counted name text and the optional relative text; and a four-byte zero ending.
Bytes MakeLink(const LinkParts& parts) {
    // Bit 0x4 is set unconditionally because the name text is always written; default parts give
    // 0x1 | 0x2 | 0x4 | 0x80 = 0x87, and relativeOnly gives 0x1 | 0x4 | 0x8 | 0x80 = 0x8D.
    std::uint32_t flags = (parts.idList ? 0x1 : 0) | (parts.linkInfo ? 0x2 : 0) | 0x4 |
                          (parts.relative.empty() ? 0 : 0x8) | (parts.unicode ? 0x80 : 0) |
                          (parts.forceNoLinkInfo ? 0x100 : 0);
    Bytes out;
    qvn::AppendLe32(out, 0x4C);
    for (const std::uint8_t b :
         {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46})
        out.push_back(b);
    qvn::AppendLe32(out, flags);
    // Only 24 bytes have been written so far (size, 16 fixed bytes, flags); the rest of the
    // 76-byte header is zero-filled so its length matches the size field written first.
    out.resize(0x4C, 0);
    if (parts.idList) {
        // A size of 6 followed by six bytes that the reader must step over by that size alone,
        // since their content means nothing.
        Append16(out, 6);
        for (int i = 0; i < 6; ++i) out.push_back(0xEE);
    }
    if (parts.linkInfo) {
        const bool wide = !parts.wideBase.empty();
        // Seven 32-bit fields make 0x1C = 28 bytes; the two wide offsets add 8, for 0x24 = 36.
        const std::uint32_t headerSize = wide ? 0x24 : 0x1C;
        Bytes strings;
        // Offsets are the header size plus the position in strings, so they count from the block's
        // first byte and the volume id sits right after the header.
        const std::uint32_t volumeOffset = headerSize;
        for (int i = 0; i < 0x11; ++i) strings.push_back(i == 0 ? 0x11 : 0);  // a volume id of 17 bytes
        // Without wide offsets this is 0x1C + 17 = 45; the default path takes 36 bytes with its
        // NUL, so the suffix offset comes to 81.
        const auto baseOffset = static_cast<std::uint32_t>(headerSize + strings.size());
        AppendText(strings, parts.ansiBase);
        const auto suffixOffset = static_cast<std::uint32_t>(headerSize + strings.size());
        AppendText(strings, parts.ansiSuffix);
        std::uint32_t wideBaseOffset = 0;
        std::uint32_t wideSuffixOffset = 0;
        // Wide strings follow all ANSI strings; the wide suffix is always written empty, so only
        // the wide base carries text.
        if (wide) {
            wideBaseOffset = static_cast<std::uint32_t>(headerSize + strings.size());
            AppendWideText(strings, parts.wideBase);
            wideSuffixOffset = static_cast<std::uint32_t>(headerSize + strings.size());
            AppendWideText(strings, L"");
        }
        // The block's size covers its header and every string; the second test reads it back at
        // offset linkInfo.
        qvn::AppendLe32(out, static_cast<std::uint32_t>(headerSize + strings.size()));
        qvn::AppendLe32(out, headerSize);
        qvn::AppendLe32(out, 1);
        // Within the block, the volume offset sits at 0x0C, the base offset at 0x10 and the suffix
        // offset at 0x18; the second test patches the last two by these positions.
        qvn::AppendLe32(out, volumeOffset);
        qvn::AppendLe32(out, baseOffset);
        qvn::AppendLe32(out, 0);
        qvn::AppendLe32(out, suffixOffset);
        if (wide) {
            qvn::AppendLe32(out, wideBaseOffset);
            qvn::AppendLe32(out, wideSuffixOffset);
        }
        out.insert(out.end(), strings.begin(), strings.end());
    }
    // Writes a 16-bit character count, not a byte count, then the text without a terminator. In
    // ANSI form the count is still the wide length, which equals the byte count only for texts
    // like these, where each character becomes one byte.
    auto counted = [&](const std::wstring& text) {
        Append16(out, text.size());
        if (parts.unicode) {
            const Bytes units = qvn::WideToUtf16Le(text);
            out.insert(out.end(), units.begin(), units.end());
        } else {
            const std::string ansi = qvn::WideToAnsi(text);
            out.insert(out.end(), ansi.begin(), ansi.end());
        }
    };
    // Every link gets this name text, matching the always-set bit 0x4; the second test relies on
    // its length of 12 characters.
    counted(L"Opens Qelvo.");
    // The relative text comes after the name, and only when bit 0x8 was set for it.
    if (!parts.relative.empty()) counted(parts.relative);
    qvn::AppendLe32(out, 0);  // no extra data blocks
    return out;
}

// kProduct is the folder that targets must lie strictly below; kDesktop is passed as the
// shortcut's own folder, against which relative paths are resolved.
const std::wstring kProduct = L"C:\\Program Files\\Qelvo";
const std::wstring kDesktop = L"C:\\Users\\Public\\Desktop";

TEST(ShellLinkTest, TargetsAreReadFromTheLinkInformationOrTheRelativePath) {
    struct Case {
        const char* what;
        LinkParts parts;
        std::wstring localPath;
        std::wstring relativePath;
        // The expected result of ShellLinkLeadsBelow for that case.
        bool below;
    };
    LinkParts wide;
    // The ANSI base keeps the default path, yet the case expects the wide text as the local path,
    // so the wide string is preferred when the block carries it.
    wide.wideBase = L"C:\\Program Files\\Qelvo\\Qv\u00e9.exe";
    LinkParts split;
    // The local path is the base and the suffix joined, with no separator added between them.
    split.ansiBase = "C:\\Program Files\\";
    split.ansiSuffix = "Qelvo\\QvLaunch.exe";
    LinkParts elsewhere;
    // Shares the text prefix of kProduct but names a sibling folder; expecting false shows the
    // check compares whole path components, not leading characters.
    elsewhere.ansiBase = "C:\\Program Files\\Qelvo2\\QvLaunch.exe";
    LinkParts sneaking;
    // The local path is reported as written, dot-dot included, yet does not count as below because
    // it resolves outside the folder.
    sneaking.ansiBase = "C:\\Program Files\\Qelvo\\..\\Other\\a.exe";
    LinkParts folderItself;
    // Equal to kProduct itself, which fails since only targets strictly below count.
    folderItself.ansiBase = "C:\\Program Files\\Qelvo";
    LinkParts relativeOnly;
    relativeOnly.linkInfo = false;
    // Resolved against kDesktop: three steps up from C:\Users\Public\Desktop reach C:\, and the
    // rest lands inside kProduct, so the case expects true.
    relativeOnly.relative = L"..\\..\\..\\Program Files\\Qelvo\\QvLaunch.exe";
    LinkParts absoluteRelative;
    absoluteRelative.linkInfo = false;
    // With neither link information nor an item list, the relative text alone is read; being
    // absolute, it is taken as it stands.
    absoluteRelative.idList = false;
    absoluteRelative.relative = L"C:\\Program Files\\Qelvo\\unins000.exe";
    LinkParts ansiTexts = absoluteRelative;
    // The same link with its counted texts in ANSI bytes must read back to the same wide relative
    // path.
    ansiTexts.unicode = false;
    LinkParts rootedRelative = relativeOnly;
    // Starts at a backslash with no drive; the case expects the path back unchanged but not
    // counted as below.
    rootedRelative.relative = L"\\Program Files\\Qelvo\\QvLaunch.exe";
    LinkParts forced;
    // Default parts plus bit 0x100: the block is present, yet the local path reads empty, and with
    // no relative text nothing leads below.
    forced.forceNoLinkInfo = true;
    LinkParts localWins;
    localWins.ansiBase = "C:\\Windows\\notepad.exe";
    // A local path outside and a relative path inside; expecting false shows that the local path
    // alone decides when it is present.
    localWins.relative = L"C:\\Program Files\\Qelvo\\QvLaunch.exe";

    const Case cases[] = {
        {"ANSI local path", LinkParts{}, L"C:\\Program Files\\Qelvo\\QvLaunch.exe", L"", true},
        {"wide local path", wide, L"C:\\Program Files\\Qelvo\\Qv\u00e9.exe", L"", true},
        {"base and suffix", split, L"C:\\Program Files\\Qelvo\\QvLaunch.exe", L"", true},
        {"a neighbour of the same prefix", elsewhere, L"C:\\Program Files\\Qelvo2\\QvLaunch.exe", L"", false},
        {"dot-dot out of the folder", sneaking, L"C:\\Program Files\\Qelvo\\..\\Other\\a.exe", L"", false},
        {"the folder itself", folderItself, L"C:\\Program Files\\Qelvo", L"", false},
        {"relative to the shortcut", relativeOnly, L"", relativeOnly.relative, true},
        {"absolute relative path", absoluteRelative, L"", absoluteRelative.relative, true},
        {"ANSI texts", ansiTexts, L"", absoluteRelative.relative, true},
        {"rooted relative path", rootedRelative, L"", rootedRelative.relative, false},
        {"link information ignored", forced, L"", L"", false},
        {"the local path decides", localWins, L"C:\\Windows\\notepad.exe", localWins.relative, false},
    };
    for (const Case& c : cases) {
        const Bytes bytes = MakeLink(c.parts);
        const auto target = qvn::ReadShellLinkTarget(bytes);
        // ASSERT returns from the whole test on failure, so cases after a failing one are not run;
        // it also keeps target-> from reaching into an empty optional.
        ASSERT_TRUE(target.has_value()) << c.what;
        EXPECT_EQ(target->localPath, c.localPath) << c.what;
        EXPECT_EQ(target->relativePath, c.relativePath) << c.what;
        EXPECT_EQ(qvn::ShellLinkLeadsBelow(*target, kDesktop, kProduct), c.below) << c.what;
    }
}

TEST(ShellLinkTest, AnythingReachingPastTheBytesOrNotALinkIsUnreadable) {
    const Bytes good = MakeLink(LinkParts{});
    ASSERT_TRUE(qvn::ReadShellLinkTarget(good).has_value());
    // Every cut of a well-formed link before its last block ends is unreadable.
    const std::size_t textsStart = good.size() - 4 - 2 - 2 * std::wstring(L"Opens Qelvo.").size();
    // textsStart is where the name text's two-byte count begins: the size less the four-byte
    // ending, the count itself and 2 × 12 bytes of UTF-16LE name. The loop covers every size from
    // 0 up to textsStart + 1, so each cut ends before that count is whole.
    for (std::size_t size = 0; size < textsStart + 2; ++size) {
        EXPECT_FALSE(qvn::ReadShellLinkTarget(qvn::ByteSpan(good.data(), size)).has_value()) << size;
    }

    // A copy of good with one little-endian 32-bit field overwritten at offset.
    auto patched = [&](std::size_t offset, std::uint32_t value) {
        Bytes bytes = good;
        qvn::WriteLe32(bytes.data() + offset, value);
        return bytes;
    };
    // In the default link the block starts after the 0x4C-byte header, the two-byte item list size
    // and its six bytes, at 84.
    const std::size_t linkInfo = 0x4C + 2 + 6;
    const Bytes broken[] = {
        patched(0, 0x4D),                      // another header size
        patched(4, 0x00021402),                // another class
        patched(linkInfo, 0xFFFFFFF0),         // a block larger than the file
        patched(linkInfo, 2),                  // a block smaller than its own size field
        patched(linkInfo + 4, 0x10),           // a block header smaller than its fixed part
        patched(linkInfo + 4, 0x4000),         // a block header larger than the block
        patched(linkInfo + 0x10, 0x7FFFFFFF),  // the local path outside the block
    };
    // Each patched link differs from good in one field, so that single change must make it
    // unreadable.
    for (const Bytes& bytes : broken) EXPECT_FALSE(qvn::ReadShellLinkTarget(bytes).has_value());

    // A local path without its ending NUL inside the block.
    Bytes unended = good;
    // Taken from the block's own size field; the default block has no wide strings, so its last
    // byte is the empty suffix's NUL.
    const std::uint32_t blockSize = qvn::ReadLe32(unended.data() + linkInfo);
    // Drops the suffix so its NUL is no longer needed as a string end.
    qvn::WriteLe32(unended.data() + linkInfo + 0x18, 0);  // no suffix
    unended[linkInfo + blockSize - 1] = 'x';              // the suffix's NUL
    // The local path now starts at the block's last byte, 'x', with no NUL after it inside the
    // block. The bytes that follow are the name's count 0x0C 0x00, so a reader running past the
    // block would find a NUL two bytes on.
    qvn::WriteLe32(unended.data() + linkInfo + 0x10, blockSize - 1);
    EXPECT_FALSE(qvn::ReadShellLinkTarget(unended).has_value());
}

}  // namespace
