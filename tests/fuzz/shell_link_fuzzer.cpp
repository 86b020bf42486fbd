// Shortcut files in the shell folders may have been written by anyone. Whatever their bytes, reading them
// stays within them, and a shortcut is only ever taken for the product's when the path it leads to, in
// canonical form, lies strictly inside the product folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvn/core/path_rules.h"
#include "qvn/core/shell_link.h"
#include "qvn/core/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto target = qvn::ReadShellLinkTarget(qvn::ByteSpan(data, size));
    if (!target) return 0;
    static const std::wstring kProduct = L"C:\\Program Files\\Qelvo";
    static const std::wstring kLinkFolder =
        L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Qelvo";
    if (!qvn::ShellLinkLeadsBelow(*target, kLinkFolder, kProduct)) return 0;

    const std::wstring& chosen = !target->localPath.empty() ? target->localPath : target->relativePath;
    auto canonical = qvn::CanonicalFolderPath(chosen);
    if (!canonical) canonical = qvn::CanonicalFolderPath(kLinkFolder + L"\\" + chosen);
    if (!canonical) std::abort();
    const std::wstring prefix = kProduct + L"\\";
    if (canonical->size() <= prefix.size() ||
        !qvn::EqualsIgnoreAsciiCase(canonical->substr(0, prefix.size()), prefix)) {
        std::abort();
    }
    return 0;
}
