// The connector to the product's HTTP module ("HTTP_MODULE" in "UTIL_FOLDER"), which the management-agent
// modes use to ask the management server for its department list.
#pragma once

#include <string>

#include "modules/connector.h"

class HttpComm : public ModuleConnector {
  public:
    HttpComm() noexcept;
    // Gives the module back when it is still held.
    ~HttpComm();

    // Loads the module (only when signed by the maker), binds its 18 names and opens a connection with
    // "Initialize"(module token, 0). True when the module answered with a connection handle.
    bool Load() noexcept;
    // The same from a path the caller resolved; for tests.
    bool LoadFromPath(const std::wstring& path) noexcept;
    void Unload() noexcept;

    // The connection's settings, each only when its export is bound.
    void SetConnectFlag(int a, int b, int c, int d, int e, int timeoutMs, int g) noexcept;
    void SetParameter(const std::wstring& method, const std::wstring& format, int flag) noexcept;
    // One request for a text. True with the answer when the module answered non-zero; the module's copy
    // of the answer is given back with "DeleteString" at once. False when the export is missing.
    bool GetStringFromServer(const std::wstring& host, const std::wstring& path, int port, int a, int b,
                             int c, int d, int e, int f, std::wstring& answer) noexcept;

  private:
    bool Open() noexcept;

    void* connection_ = nullptr;
};
