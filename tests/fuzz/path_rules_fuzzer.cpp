// Whatever spelling a path has, its canonical form is stable, and a folder that is refused keeps being
// refused however the same path is written again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvn/core/path_rules.h"
#include "qvn/core/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = qvn::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<std::wstring> guarded = {L"C:\\Windows", L"C:\\Program Files", L"C:\\Users\\alice"};
    const auto canonical = qvn::CanonicalFolderPath(path);
    const qvn::FolderRemovalVerdict verdict = qvn::JudgeFolderRemoval(path, guarded);
    if (canonical) {
        if (qvn::CanonicalFolderPath(*canonical) != canonical) std::abort();
        if (qvn::JudgeFolderRemoval(*canonical, guarded) != verdict) std::abort();
        if (qvn::JudgeFolderRemoval(L"\\\\?\\" + *canonical, guarded) != verdict &&
            !canonical->starts_with(L"\\\\")) {
            std::abort();
        }
    } else if (verdict != qvn::FolderRemovalVerdict::kUnrecognised) {
        std::abort();
    }
    const std::wstring prefixed = qvn::WithLongPathPrefix(path);
    if (qvn::WithLongPathPrefix(prefixed) != prefixed) std::abort();
    return 0;
}
