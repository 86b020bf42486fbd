#include "qvn/core/shell_link.h"

#include <algorithm>
#include <cstdint>

#include "qvn/core/path_rules.h"
#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

constexpr std::size_t kHeaderSize = 0x4C;
// The shell link class, {00021401-0000-0000-C000-000000000046}, as the header stores it.
constexpr std::uint8_t kLinkClass[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Header flags.
constexpr std::uint32_t kHasTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasRelativePath = 0x8;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kForceNoLinkInfo = 0x100;

// The link-information block: its fixed part, and the larger one that adds the wide-text offsets.
constexpr std::uint32_t kLinkInfoHeaderSize = 0x1C;
constexpr std::uint32_t kLinkInfoWideHeaderSize = 0x24;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;

std::uint16_t ReadLe16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Reads through the bytes; any step past their end sets the reader failed for good.
class Reader {
  public:
    explicit Reader(ByteSpan bytes) : bytes_(bytes) {}

    [[nodiscard]] bool Failed() const noexcept { return failed_; }
    [[nodiscard]] std::size_t Position() const noexcept { return position_; }
    [[nodiscard]] ByteSpan Take(std::size_t count) noexcept {
        if (failed_ || count > bytes_.size() - position_) {
            failed_ = true;
            return {};
        }
        const ByteSpan taken = bytes_.subspan(position_, count);
        position_ += count;
        return taken;
    }
    std::uint16_t Le16() noexcept {
        const ByteSpan taken = Take(2);
        return failed_ ? 0 : ReadLe16(taken.data());
    }
    std::uint32_t Le32() noexcept {
        const ByteSpan taken = Take(4);
        return failed_ ? 0 : ReadLe32(taken.data());
    }

  private:
    ByteSpan bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// A text ended by a NUL at offset within the block: one byte per character in the ANSI code page, or
// two (UTF-16LE). Nothing when the offset is outside the block or the text has no end inside it.
std::optional<std::wstring> TerminatedText(ByteSpan block, std::uint32_t offset, bool wide) {
    if (offset >= block.size()) return std::nullopt;
    const std::size_t unit = wide ? 2 : 1;
    for (std::size_t at = offset; at + unit <= block.size(); at += unit) {
        if (block[at] == 0 && (!wide || block[at + 1] == 0)) {
            const ByteSpan text = block.subspan(offset, at - offset);
            if (wide) return Utf16LeToWide(text);
            return AnsiToWide(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        }
    }
    return std::nullopt;
}

// The local path of the link-information block: base path and suffix, each in wide text where the block
// carries it. Empty when the block names no local path; nothing when the block is malformed.
std::optional<std::wstring> LinkInfoLocalPath(ByteSpan block) {
    if (block.size() < kLinkInfoHeaderSize) return std::nullopt;
    const std::uint32_t headerSize = ReadLe32(block.data() + 4);
    if (headerSize < kLinkInfoHeaderSize || headerSize > block.size()) return std::nullopt;
    const std::uint32_t flags = ReadLe32(block.data() + 8);
    if ((flags & kVolumeIdAndLocalBasePath) == 0) return std::wstring();
    const bool hasWide = headerSize >= kLinkInfoWideHeaderSize;
    const std::uint32_t baseOffset = ReadLe32(block.data() + 0x10);
    const std::uint32_t suffixOffset = ReadLe32(block.data() + 0x18);
    const std::uint32_t wideBaseOffset = hasWide ? ReadLe32(block.data() + 0x1C) : 0;
    const std::uint32_t wideSuffixOffset = hasWide ? ReadLe32(block.data() + 0x20) : 0;

    const auto base = wideBaseOffset != 0 ? TerminatedText(block, wideBaseOffset, true)
                                          : TerminatedText(block, baseOffset, false);
    if (!base) return std::nullopt;
    std::optional<std::wstring> suffix = std::wstring();
    if (wideSuffixOffset != 0) {
        suffix = TerminatedText(block, wideSuffixOffset, true);
    } else if (suffixOffset != 0) {
        suffix = TerminatedText(block, suffixOffset, false);
    }
    if (!suffix) return std::nullopt;
    return *base + *suffix;
}

}  // namespace

std::optional<ShellLinkTarget> ReadShellLinkTarget(ByteSpan bytes) {
    Reader reader(bytes);
    const ByteSpan header = reader.Take(kHeaderSize);
    if (reader.Failed() || ReadLe32(header.data()) != kHeaderSize ||
        !std::equal(std::begin(kLinkClass), std::end(kLinkClass), header.data() + 4)) {
        return std::nullopt;
    }
    const std::uint32_t flags = ReadLe32(header.data() + 0x14);

    if ((flags & kHasTargetIdList) != 0) (void)reader.Take(reader.Le16());

    ShellLinkTarget target;
    if ((flags & kHasLinkInfo) != 0) {
        const std::size_t start = reader.Position();
        const std::uint32_t size = reader.Le32();
        if (reader.Failed() || size < 4) return std::nullopt;
        (void)reader.Take(size - 4);
        if (reader.Failed()) return std::nullopt;
        const auto localPath = LinkInfoLocalPath(bytes.subspan(start, size));
        if (!localPath) return std::nullopt;
        // A link that is told to ignore its link information is resolved without it.
        if ((flags & kForceNoLinkInfo) == 0) target.localPath = *localPath;
    }

    // The texts follow in this order, each a count of characters and the characters.
    const bool wide = (flags & kIsUnicode) != 0;
    for (const std::uint32_t flag :
         {kHasName, kHasRelativePath, kHasWorkingDir, kHasArguments, kHasIconLocation}) {
        if ((flags & flag) == 0) continue;
        const std::uint16_t count = reader.Le16();
        const ByteSpan text = reader.Take(static_cast<std::size_t>(count) * (wide ? 2 : 1));
        if (reader.Failed()) return std::nullopt;
        if (flag != kHasRelativePath) continue;
        target.relativePath =
            wide ? Utf16LeToWide(text)
                 : AnsiToWide(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    }
    return target;
}

bool ShellLinkLeadsBelow(const ShellLinkTarget& target, std::wstring_view linkFolder,
                         std::wstring_view folder) {
    if (!target.localPath.empty()) return PathLiesBelow(folder, target.localPath);
    if (target.relativePath.empty()) return false;
    // A drive or share path stands for itself; anything else is taken from the shortcut's folder.
    if (CanonicalFolderPath(target.relativePath)) return PathLiesBelow(folder, target.relativePath);
    if (target.relativePath.front() == L'\\' || target.relativePath.front() == L'/') return false;
    std::wstring joined(linkFolder);
    joined += L'\\';
    joined += target.relativePath;
    return PathLiesBelow(folder, joined);
}

}  // namespace qvn
