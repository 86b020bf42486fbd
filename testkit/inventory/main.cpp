// qv_inventory: everything of the stand-in Qelvo product on this machine, as one JSON document (UTF-8)
// on standard output:
//
//     {"facts":{...},"files":[...],"registry":[...],"services":[...],"shortcuts":[...],
//      "firewall":[...],"pending":[...],"processes":[...],"journal":[...]}
//
//   qv_inventory [--install DIR] [--scd FILE] [--ptl FILE] [--journal FILE] [--product-folder DIR]
//
// It always ends with 0 once its options are understood: what it cannot read becomes an error item of
// that kind, so a half-removed machine still gives a complete picture.
#include <windows.h>
#include <lm.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "qvn/core/text_encoding.h"
#include "testkit/common/machine_version.h"
#include "testkit/inventory/collectors.h"
#include "testkit/journal/journal.h"

namespace {

using inventory::ItemList;

constexpr wchar_t kUsage[] =
    L"usage: qv_inventory [--install DIR] [--scd FILE] [--ptl FILE] [--journal FILE] [--product-folder "
    L"DIR]\n";

// A collector that fails unexpectedly still leaves its kind in the document, with the reason.
ItemList Guarded(const std::function<ItemList()>& collect) {
    try {
        return collect();
    } catch (const std::exception& error) {
        return {inventory::ErrorItem(L"the inventory failed: " + qvn::Utf8ToWide(error.what()))};
    } catch (...) {
        return {inventory::ErrorItem(L"the inventory failed")};
    }
}

std::string KindJson(const char* name, const ItemList& items) {
    std::string json = "\"";
    json += name;
    json += "\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        json += i == 0 ? "\n" : ",\n";
        json += items[i];
    }
    return json + "]";
}

// The version that the machine's workstation query reports to a program that declares no compatibility
// with newer Windows versions, as the uninstaller does ("major.minor"; empty when the query fails). The
// uninstaller's Windows 10 steps go by its major version.
std::wstring WorkstationVersion() {
    WKSTA_INFO_100* info = nullptr;
    if (NetWkstaGetInfo(nullptr, 100, reinterpret_cast<LPBYTE*>(&info)) != NERR_Success || info == nullptr) {
        if (info != nullptr) NetApiBufferFree(info);
        return std::wstring();
    }
    const std::wstring version =
        std::to_wstring(info->wki100_ver_major) + L"." + std::to_wstring(info->wki100_ver_minor);
    NetApiBufferFree(info);
    return version;
}

// "major.minor.build" and the service pack ("5.1.2600 Service Pack 3"); empty when it cannot be read.
std::wstring WindowsVersionText(const OSVERSIONINFOW& version) {
    if (version.dwMajorVersion == 0) return std::wstring();
    std::wstring text = std::to_wstring(version.dwMajorVersion) + L"." +
                        std::to_wstring(version.dwMinorVersion) + L"." +
                        std::to_wstring(version.dwBuildNumber);
    if (version.szCSDVersion[0] != 0) text += L" " + std::wstring(version.szCSDVersion);
    return text;
}

// The name of the Windows generation a version belongs to, as the sandbox's personalities are named.
std::wstring WindowsName(const OSVERSIONINFOW& version) {
    const DWORD major = version.dwMajorVersion;
    const DWORD minor = version.dwMinorVersion;
    if (major == 5 && minor == 1) return L"XP";
    if (major == 5 && minor == 2) return L"XP x64";
    if (major == 6 && minor == 0) return L"Vista";
    if (major == 6 && minor == 1) return L"7";
    if (major == 6 && minor == 2) return L"8";
    if (major == 6 && minor == 3) return L"8.1";
    if (major == 10) return L"10";
    return WindowsVersionText(version);
}

std::string FactsJson(const inventory::ProductFacts& facts) {
    const OSVERSIONINFOW machine = testkit::MachineVersion();
    inventory::JsonObject object;
    object.Text("productFolder", facts.productFolder)
        .Text("productName", facts.productName)
        .Text("scriptProductName", facts.scriptProductName)
        .Number("productType", facts.productType)
        .Text("trapName", facts.trapName)
        .Text("installIni", facts.installIniSource)
        .Text("scriptData", facts.scriptSource)
        .Text("pathTable", facts.pathTableSource)
        .Text("workstationVersion", WorkstationVersion())
        .Text("windows", WindowsName(machine))
        .Text("windowsVersion", WindowsVersionText(machine))
        .TextList("problems", facts.problems);
    return object.Json();
}

void WriteOut(const std::string& text) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::size_t offset = 0;
    while (offset < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - offset, 1 << 20));
        if (!WriteFile(out, text.data() + offset, chunk, &written, nullptr) || written == 0) return;
        offset += written;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    inventory::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        std::wstring* target = nullptr;
        if (option == L"--install")
            target = &options.installFolder;
        else if (option == L"--scd")
            target = &options.scriptFile;
        else if (option == L"--ptl")
            target = &options.pathTableFile;
        else if (option == L"--journal")
            target = &options.journalFile;
        else if (option == L"--product-folder")
            target = &options.productFolder;
        if (target == nullptr || i + 1 >= argc) {
            std::fputws(kUsage, stderr);
            return 2;
        }
        *target = argv[++i];
    }

    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    inventory::ProductFacts facts;
    const ItemList factProblems = Guarded([&] {
        facts.Load(options);
        return ItemList{};
    });
    if (!factProblems.empty()) facts.problems.push_back(L"the product's names could not all be read");
    const std::wstring journal = options.journalFile.empty() ? testkit::JournalPath() : options.journalFile;

    std::string json = "{\"facts\":" + FactsJson(facts) + ",\n";
    json += KindJson("files", Guarded([&] { return inventory::CollectFiles(facts); })) + ",\n";
    json += KindJson("registry", Guarded([&] { return inventory::CollectRegistry(facts); })) + ",\n";
    json += KindJson("services", Guarded([&] { return inventory::CollectServices(facts); })) + ",\n";
    json += KindJson("shortcuts", Guarded([&] { return inventory::CollectShortcuts(facts); })) + ",\n";
    json += KindJson("firewall", Guarded([&] { return inventory::CollectFirewall(facts); })) + ",\n";
    json += KindJson("pending", Guarded([&] { return inventory::CollectPending(facts); })) + ",\n";
    json += KindJson("processes", Guarded([&] { return inventory::CollectProcesses(facts); })) + ",\n";
    json += KindJson("journal", Guarded([&] { return inventory::CollectJournal(journal); })) + "}\n";
    WriteOut(json);
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}
