// The connector to the product's connection module ("CONN_MODULE" in "UTIL_FOLDER"), which carries
// numbered messages between the product's modules, and the service request channel built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/connector.h"

class ConnModConnector : public ModuleConnector {
  public:
    // The entry points, in the order they are bound.
    enum Entry : std::size_t {
        kInitialize,
        kUnInitialize,
        kAccept,
        kRecv,
        kSendToModuleType,
        kSendToId,
        kStartRecvThread,
        kSetRecvCallback,
        kStopRecvThread,
        kIsAliveId,
        kSetRecvWaitMode,
        kSlotCount
    };

    // The length, in wide characters, of the buffer that "Initialize" writes the connection identifier to.
    static constexpr std::size_t kIdentifierBufferLength = 56;

    ConnModConnector() noexcept;
    // Releases only the identifier: unloading is the owner's explicit step.
    virtual ~ConnModConnector() = default;

    // Under the process-wide connector lock: starts the path module when nobody has, resolves the module,
    // loads it (only when signed by the maker) and binds the 11 names, then calls "Initialize"(module
    // token, ownModuleType, -1, 4, buffer). A non-zero answer marks the connector connected and keeps the
    // buffer's text as the connection identifier. Returns that answer; 0 when the library or
    // "Initialize" is missing. A failed start leaves the library loaded for Unload.
    int Load(std::int32_t ownModuleType) noexcept;

    // Clears the connected flag; when a module is loaded, "UnInitialize"(identifier) if bound and frees
    // it; clears the handle and every entry point.
    void Unload() noexcept;

    // "SendToModuleType"(identifier, targetType, -1, 0, message, null, 0, -1) while connected: its answer,
    // non-zero for success. 0 when not connected or the entry point is missing.
    int SendStopMessage(std::int32_t targetType, std::int32_t message) noexcept;

    // The same call carrying data (a serialised message).
    int SendToModuleType(std::int32_t targetType, std::int32_t message, const void* data,
                         std::int32_t length) noexcept;

    // Waits for an answer: "Accept"(identifier, -1, ""). 0 when not connected or missing.
    int Accept() noexcept;

    // Receives the waiting answer: first its length ("Recv" with five zero arguments), then the answer
    // itself into a buffer of that length. False when nothing was received or the length is negative.
    bool Receive(std::int32_t& message, std::int32_t& senderType, std::string& data) noexcept;

    [[nodiscard]] bool IsConnected() const noexcept { return connected_ != 0; }
    [[nodiscard]] const std::wstring& Identifier() const noexcept { return identifier_; }

  private:
    std::uint32_t connected_ = 0;
    std::wstring identifier_;
};

// The message numbers that the uninstaller sends.
namespace connmsg {
inline constexpr std::int32_t kStopRealTime = 8;
inline constexpr std::int32_t kStopAgent = 11;
inline constexpr std::int32_t kServiceNotify = 14;
inline constexpr std::int32_t kServiceRequest = 16;
inline constexpr std::int32_t kStopUpdate = 19;
}  // namespace connmsg

// One process-wide channel for asking a product service to act on a named service: connect to the
// service's module type, make the request, notify, disconnect. Created on first use and kept until the
// process ends.
class ServiceRequestChannel {
  public:
    static ServiceRequestChannel& Instance() noexcept;

    // Loads the connector with own module type 0; on success keeps the target type and returns 1.
    int Connect(std::int32_t targetType) noexcept;
    // Sends the request for the name (service_request.h) as message 16 and, when it was taken, waits for
    // the answer. True when the answer came back as message 16 holding the service's number.
    bool Request(const std::wstring& serviceName) noexcept;
    // Message 14 without data.
    int Notify() noexcept;
    // Unloads the connector and forgets the target type.
    void Disconnect() noexcept;

    [[nodiscard]] std::int32_t TargetType() const noexcept { return targetType_; }

  private:
    ServiceRequestChannel() = default;

    std::int32_t targetType_ = 0;
    ConnModConnector connector_;
};
