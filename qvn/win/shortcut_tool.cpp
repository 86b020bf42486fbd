#include "qvn/win/shortcut_tool.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "qvn/core/text_encoding.h"
#include "qvn/win/windows_version.h"

namespace qvn {
namespace {

// RPC_E_TOO_LATE: COM is already set up for the process, so this failure is final. Every other failure
// to create the link object is tried once more inside an apartment of our own.
constexpr HRESULT kNoApartmentRetry = static_cast<HRESULT>(0x80010119);

// Owns one interface reference.
template <typename T>
class ComPtr {
  public:
    ComPtr() noexcept = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (object_ != nullptr) object_->Release();
    }

    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(&object_); }

  private:
    T* object_ = nullptr;
};

// The texts as each link interface takes them: unchanged for the wide one, in the ANSI code page for
// the other.
std::wstring AsLinkText(const std::wstring& text, const wchar_t*) { return text; }
std::string AsLinkText(const std::wstring& text, const char*) { return WideToAnsi(text); }

// Fills the link object and saves it at linkPath. The setters' results are not looked at: a property
// the link refuses is simply missing from the file.
template <typename Link, typename Char>
void FillAndSave(Link& link, const std::wstring& linkPath, const std::wstring& targetPath,
                 const std::wstring& description, const std::wstring& iconPath,
                 const std::wstring& arguments) {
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

    ComPtr<IPersistFile> file;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.PutVoid())) && file) {
        file->Save(linkPath.c_str(), TRUE);
    }
}

}  // namespace

ShortCutToolExW::ShortCutToolExW() noexcept : isNtPlatform(WindowsVersion().isNtPlatform) {}

ShortCutToolExW::~ShortCutToolExW() {
    if (comInitialized != 0) CoUninitialize();
}

void ShortCutToolExW::CreateShortcut(std::wstring linkPath, std::wstring targetPath, std::wstring description,
                                     std::wstring iconPath, std::wstring arguments) noexcept {
    const IID& linkInterface = isNtPlatform != 0 ? IID_IShellLinkW : IID_IShellLinkA;
    void* created = nullptr;
    HRESULT result =
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, linkInterface, &created);
    if (FAILED(result) && result != kNoApartmentRetry && comInitialized == 0) {
        // Most likely the thread has no apartment yet. Only an apartment that we really entered is left
        // again in the destructor: leaving one that belongs to the caller would pull COM away from it.
        if (SUCCEEDED(CoInitialize(nullptr))) comInitialized = 1;
        result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, linkInterface, &created);
    }
    if (FAILED(result) || created == nullptr) return;

    try {
        if (isNtPlatform != 0) {
            ComPtr<IShellLinkW> link;
            *link.PutVoid() = created;
            FillAndSave<ComPtr<IShellLinkW>, wchar_t>(link, linkPath, targetPath, description, iconPath,
                                                      arguments);
        } else {
            ComPtr<IShellLinkA> link;
            *link.PutVoid() = created;
            FillAndSave<ComPtr<IShellLinkA>, char>(link, linkPath, targetPath, description, iconPath,
                                                   arguments);
        }
    } catch (...) {
        // Only a failed text conversion gets here; the link has been released and no file is written.
    }
}

}  // namespace qvn
