#include "qvn/win/shortcut_tool.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "qvn/core/text_encoding.h"
#include "qvn/win/checked_write.h"
#include "qvn/win/com_ptr.h"
#include "qvn/win/nt_file.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/windows_version.h"

namespace qvn {
namespace {

// RPC_E_TOO_LATE: COM is already set up for the process, so this failure is final. Every other failure
// to create the link object is tried once more inside an apartment of our own.
constexpr HRESULT kNoApartmentRetry = static_cast<HRESULT>(0x80010119);

// The texts as each link interface takes them: unchanged for the wide one, in the ANSI code page for
// the other.
std::wstring AsLinkText(const std::wstring& text, const wchar_t*) { return text; }
std::string AsLinkText(const std::wstring& text, const char*) { return WideToAnsi(text); }

// Fills the link object. The setters' results are not looked at: a property the link refuses is
// simply missing from the file.
template <typename Link, typename Char>
void Fill(Link& link, const std::wstring& targetPath, const std::wstring& description,
          const std::wstring& iconPath, const std::wstring& arguments) {
    const Char* kind = nullptr;
    link->SetPath(AsLinkText(targetPath, kind).c_str());
    link->SetDescription(AsLinkText(description, kind).c_str());
    // The program starts in its own folder, and the link finds it again relative to that folder when
    // the product moves.
    if (const std::size_t slash = targetPath.find_last_of(L'\\'); slash != std::wstring::npos) {
        const auto folder = AsLinkText(targetPath.substr(0, slash), kind);
        link->SetWorkingDirectory(folder.c_str());
        link->SetRelativePath(folder.c_str(), 0);
    }
    if (!iconPath.empty()) link->SetIconLocation(AsLinkText(iconPath, kind).c_str(), 0);
    if (!arguments.empty()) link->SetArguments(AsLinkText(arguments, kind).c_str());
}

// The shortcut file's bytes, as the link object writes them into a stream in memory.
bool SaveToMemory(IUnknown* link, Bytes& content) {
    ComPtr<IPersistStream> persist;
    if (FAILED(link->QueryInterface(IID_IPersistStream, persist.PutVoid())) || !persist) return false;
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put())) || !stream) return false;
    if (FAILED(persist->Save(stream.get(), TRUE))) return false;
    // The memory block may be larger than what was written: the stream's size tells.
    STATSTG status{};
    HGLOBAL memory = nullptr;
    if (FAILED(stream->Stat(&status, STATFLAG_NONAME)) ||
        FAILED(GetHGlobalFromStream(stream.get(), &memory)) || status.cbSize.QuadPart == 0 ||
        status.cbSize.QuadPart > GlobalSize(memory)) {
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory));
    if (bytes == nullptr) return false;
    content.assign(bytes, bytes + static_cast<std::size_t>(status.cbSize.QuadPart));
    GlobalUnlock(memory);
    return true;
}

bool SaveToFile(IUnknown* link, const std::wstring& linkPath) {
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.PutVoid())) || !file) return false;
    return SUCCEEDED(file->Save(linkPath.c_str(), TRUE));
}

// Tells the shell that a shortcut appeared, as the link object does when it saves a file itself.
void AnnounceShortcut(const std::wstring& path) {
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, path.c_str(), nullptr);
}

}  // namespace

ShortCutToolExW::ShortCutToolExW() noexcept : isNtPlatform(WindowsVersion().isNtPlatform) {}

ShortCutToolExW::~ShortCutToolExW() = default;

bool ShortCutToolExW::WritesThroughHandles() const noexcept {
    return isNtPlatform != 0 && NativeFileCallsAvailable();
}

bool ShortCutToolExW::MakeShortcut(Saving saving, const std::wstring& linkPath,
                                   const std::wstring& targetPath, const std::wstring& description,
                                   const std::wstring& iconPath, const std::wstring& arguments,
                                   Bytes& content) noexcept {
    const IID& linkInterface = isNtPlatform != 0 ? IID_IShellLinkW : IID_IShellLinkA;
    ComPtr<IUnknown> created;
    HRESULT result =
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, linkInterface, created.PutVoid());
    if (FAILED(result) && result != kNoApartmentRetry && !apartment_.Entered()) {
        // Most likely the thread has no apartment yet. Only an apartment that we really entered is left
        // again in the destructor: leaving one that belongs to the caller would pull COM away from it.
        (void)apartment_.EnterSingleThreaded();
        result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, linkInterface,
                                  created.PutVoid());
    }
    if (FAILED(result) || !created) return false;

    try {
        auto save = [&](IUnknown* link) {
            return saving == Saving::kToMemory ? SaveToMemory(link, content) : SaveToFile(link, linkPath);
        };
        // The object was asked for linkInterface, so the pointer is that interface's.
        if (isNtPlatform != 0) {
            ComPtr<IShellLinkW> link{static_cast<IShellLinkW*>(created.Take())};
            Fill<ComPtr<IShellLinkW>, wchar_t>(link, targetPath, description, iconPath, arguments);
            return save(link.get());
        }
        ComPtr<IShellLinkA> link{static_cast<IShellLinkA*>(created.Take())};
        Fill<ComPtr<IShellLinkA>, char>(link, targetPath, description, iconPath, arguments);
        return save(link.get());
    } catch (...) {
        // Only a failed text conversion or allocation gets here; the link has been released and no file
        // is written.
        return false;
    }
}

void ShortCutToolExW::CreateShortcut(std::wstring linkPath, std::wstring targetPath, std::wstring description,
                                     std::wstring iconPath, std::wstring arguments) noexcept {
    Bytes content;
    if (!WritesThroughHandles()) {
        (void)MakeShortcut(Saving::kToFile, linkPath, targetPath, description, iconPath, arguments, content);
        return;
    }
    if (!MakeShortcut(Saving::kToMemory, linkPath, targetPath, description, iconPath, arguments, content))
        return;
    if (WriteFileChecked(linkPath, content, WriteMode::kReplace)) AnnounceShortcut(linkPath);
}

bool ShortCutToolExW::CreateShortcutIn(const VerifiedItem& folder, std::wstring_view name,
                                       const std::wstring& targetPath, const std::wstring& description,
                                       const std::wstring& iconPath, const std::wstring& arguments) noexcept {
    if (!WritesThroughHandles() || !folder.IsOpen()) return false;
    try {
        Bytes content;
        if (!MakeShortcut(Saving::kToMemory, std::wstring(), targetPath, description, iconPath, arguments,
                          content)) {
            return false;
        }
        VerifiedItem file;
        const OpenVerdict verdict = OpenForWriting(folder, name, WriteMode::kReplace, file);
        const std::wstring path = ChildPath(folder.path, name);
        if (verdict != OpenVerdict::kOpened) {
            TraceLog(L"Writing %ls: refused, it is %ls", path.c_str(), OpenVerdictName(verdict));
            return false;
        }
        if (!WriteAll(file.handle.get(), content)) return false;
        file.handle.Reset();
        AnnounceShortcut(path);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace qvn
