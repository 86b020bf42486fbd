// The renames and deletions that the system carries out at the next start (PendingFileRenameOperations),
// all of them: the product's own show with the capability that scheduled them.
#include <windows.h>

#include "qvn/core/pending_renames.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"
#include "testkit/inventory/collectors.h"

namespace inventory {
namespace {

// Opened in the 64-bit view (KEY_WOW64_64KEY) so a 32-bit build reads the native value.
constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// "\??\C:\dir\file" as "C:\dir\file"; other forms stay as they are.
std::wstring DosPath(std::wstring path) {
    if (path.rfind(L"\\??\\", 0) == 0) path.erase(0, 4);
    if (path.rfind(L"UNC\\", 0) == 0) path.replace(0, 4, L"\\\\");
    return path;
}

}  // namespace

// Lists every pending operation, the product's or not, with the owner taken from the source path
// only.
ItemList CollectPending(const ProductFacts& facts) {
    ItemList items;
    qvn::UniqueHKey key;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0,
                                         KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Put());
    if (opened != ERROR_SUCCESS) {
        items.push_back(ErrorItem(L"cannot open the Session Manager key: error " + std::to_wstring(opened)));
        return items;
    }
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first query asks only for the size; when the value is absent there is nothing pending
    // and no error.
    LSTATUS status =
        RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return items;
    std::vector<BYTE> data(size);
    // With a zero size the second read is skipped and the entry parser gets an empty buffer.
    if (status == ERROR_SUCCESS && size != 0) {
        status =
            RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, &type, data.data(), &size);
        data.resize(size);
    }
    if (status != ERROR_SUCCESS) {
        items.push_back(
            ErrorItem(L"cannot read PendingFileRenameOperations: error " + std::to_wstring(status)));
        return items;
    }
    const std::vector<std::u16string> entries =
        qvn::PendingRenameEntries(qvn::ByteSpan(data.data(), data.size()));
    // The entries come in pairs of source and target: an empty target means delete, and a target
    // starting with "!" means replace an existing file.
    for (std::size_t i = 0; i < entries.size(); i += 2) {
        const std::wstring source = DosPath(qvn::Utf16ToWide(entries[i]));
        std::wstring target = i + 1 < entries.size() ? qvn::Utf16ToWide(entries[i + 1]) : std::wstring();
        const bool replace = !target.empty() && target.front() == L'!';
        if (replace) target.erase(0, 1);
        target = DosPath(target);
        const Ownership ownership = FileOwnership(facts, source);
        JsonObject item;
        item.Text("source", source).Text("target", target);
        if (replace) item.Boolean("replace", true);
        // With an odd count, the last source has no target and is flagged as unpaired.
        if (i + 1 >= entries.size()) item.Boolean("unpaired", true);
        if (ownership.owner.empty()) {
            item.Null("owner");
        } else {
            item.Text("owner", ownership.owner);
        }
        items.push_back(item.Json());
    }
    return items;
}

}  // namespace inventory
