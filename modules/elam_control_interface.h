// The interface of the product's early-launch driver control library, as the library hands it out from
// "DrlElamControlGetInstance"("ElamInstance"). The object lives inside the library and stays valid while
// the library is loaded. This program uses the second operation (set-up: the module token and the early-
// launch driver's file path) and the third (removal); the first is the library's own business.
#pragma once

namespace drl {

class ElamControlInterface {
  public:
    virtual int Query() = 0;
    virtual int Install(const wchar_t* moduleToken, const wchar_t* driverPath) = 0;
    virtual int Uninstall() = 0;

  protected:
    // The library owns the object: it is never deleted through this interface.
    ~ElamControlInterface() = default;
};

// The library's one export, with the C calling convention and an undecorated name.
using ElamControlGetInstanceFn = ElamControlInterface*(__cdecl*)(const wchar_t* instanceName);

}  // namespace drl
