/*
 * Wraps the HTTP module's exports for one connection. Load or LoadFromPath binds the names, then
 * Open calls "Initialize" with a fresh module token and keeps the returned handle, which every
 * later call passes as its last argument. Unload closes that handle with "UnInitialize" before the
 * module is freed. GetStringFromServer copies the module's answer into a string and hands the
 * module's buffer straight back.
 */
#include "modules/http_comm.h"

#include "modules/module_token.h"

namespace {

constexpr const char* kHttpExports[] = {
    "Initialize",
    "UnInitialize",
    "CloseConnection",
    "SetConnectFlag",
    "SetProductName",
    "SetUniqueKey",
    "SetHeaderParameter",
    "SetFileRecvStatusCallback",
    "GetFileSizeFromServer",
    "GetFileFromServer",
    "SetParameter",
    "GetBytesFromServer",
    "GetStringFromServer",
    "SetProxyOption",
    "SetAutoConfigURL",
    "DeleteString",
    "SetLimitBandWidth",
    "SendFileToServer",
};
// Each slot is an index into kHttpExports, so it must change when the array does; for example,
// kGetStringFromServer = 12 is "GetStringFromServer", the thirteenth name.
enum HttpSlot : std::size_t {
    kInitialize = 0,
    kUnInitialize = 1,
    kSetConnectFlag = 3,
    kSetParameter = 10,
    kGetStringFromServer = 12,
    kDeleteString = 15,
};
constexpr ConnectorDeclaration kHttpModule{L"UTIL_FOLDER", L"HTTP_MODULE", kHttpExports, true};

using InitializeFn = void*(__cdecl*)(const wchar_t* moduleToken, int reserved);
using UnInitializeFn = int(__cdecl*)(void* connection);
using SetConnectFlagFn = int(__cdecl*)(int, int, int, int, int, int, int, void* connection);
using SetParameterFn = int(__cdecl*)(const wchar_t* method, const wchar_t* format, int flag,
                                     void* connection);
using GetStringFn = int(__cdecl*)(const wchar_t* host, const wchar_t* path, int port, wchar_t** text,
                                  int* length, int, int, int, int, int, int, void* connection);
using DeleteStringFn = int(__cdecl*)(wchar_t* text);

}  // namespace

HttpComm::HttpComm() noexcept : ModuleConnector(kHttpModule) {}

HttpComm::~HttpComm() { Unload(); }

bool HttpComm::Load() noexcept { return LoadModule() && Open(); }

bool HttpComm::LoadFromPath(const std::wstring& path) noexcept { return LoadModuleFromPath(path) && Open(); }

bool HttpComm::Open() noexcept {
    const auto initialize = Slot<InitializeFn>(kInitialize);
    // A missing "Initialize" and a null handle count the same: both mean failure. The token is
    // built anew for this call only.
    connection_ = initialize != nullptr ? initialize(BuildModuleToken().c_str(), 0) : nullptr;
    if (connection_ == nullptr) {
        // The module is freed again so that a failed Open holds nothing, and the loaded flag stays
        // unset.
        UnloadModule();
        return false;
    }
    SetLoaded(true);
    return true;
}

void HttpComm::Unload() noexcept {
    // "UnInitialize" is called only for a connection that was opened, and its answer is ignored.
    // The handle is cleared before the module goes, so later calls pass null.
    if (connection_ != nullptr) (void)CallSlot<UnInitializeFn>(kUnInitialize, 0, connection_);
    connection_ = nullptr;
    UnloadModule();
}

void HttpComm::SetConnectFlag(int a, int b, int c, int d, int e, int timeoutMs, int g) noexcept {
    (void)CallSlot<SetConnectFlagFn>(kSetConnectFlag, 0, a, b, c, d, e, timeoutMs, g, connection_);
}

void HttpComm::SetParameter(const std::wstring& method, const std::wstring& format, int flag) noexcept {
    (void)CallSlot<SetParameterFn>(kSetParameter, 0, method.c_str(), format.c_str(), flag, connection_);
}

bool HttpComm::GetStringFromServer(const std::wstring& host, const std::wstring& path, int port, int a, int b,
                                   int c, int d, int e, int f, std::wstring& answer) noexcept {
    answer.clear();
    const auto get = Slot<GetStringFn>(kGetStringFromServer);
    if (get == nullptr) return false;
    wchar_t* text = nullptr;
    int length = 0;
    // The module allocates the answer itself and reports its length in characters through
    // `length`.
    const int result = get(host.c_str(), path.c_str(), port, &text, &length, a, b, c, d, e, f, connection_);
    try {
        // The text is copied only on a non-zero answer with a buffer and a positive length.
        // Exactly `length` characters are taken, without looking for a terminator.
        if (result != 0 && text != nullptr && length > 0)
            answer.assign(text, static_cast<std::size_t>(length));
    } catch (...) {
        answer.clear();
    }
    // The buffer is given back whenever the module set one, even on a zero answer. This happens
    // only after the copy, since "DeleteString" releases it.
    if (text != nullptr) (void)CallSlot<DeleteStringFn>(kDeleteString, 0, text);
    return result != 0;
}
