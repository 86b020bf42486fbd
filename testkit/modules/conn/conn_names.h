// How a stand-in service makes itself reachable through the stand-in connection module "qvconn.qvm".
//
// A receiver of module type N creates the manual-reset event "Global\QvTestConnStop_N" (the module sets
// it to hand the receiver a message) and the mutex "Global\QvTestConnReceiver_N", owned by the thread
// that handles the message until that thread ends. The module waits for that mutex after setting the
// event, so a message returns once the receiver has acted on it.
#pragma once

#include <cstdint>
#include <string>

namespace testkit {

inline std::wstring ConnStopEventName(std::int32_t moduleType) {
    return L"Global\\QvTestConnStop_" + std::to_wstring(moduleType);
}

inline std::wstring ConnReceiverMutexName(std::int32_t moduleType) {
    return L"Global\\QvTestConnReceiver_" + std::to_wstring(moduleType);
}

// How long the module waits for a receiver to act on a message.
inline constexpr unsigned long kConnReceiverWaitMs = 5000;

}  // namespace testkit
