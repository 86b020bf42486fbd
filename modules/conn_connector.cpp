/*
 * Binds the connection module's eleven exports and runs a request and answer exchange over it.
 * Load resolves the module through the path module under a process-wide lock, starts it with
 * "Initialize" and keeps the identifier the module writes back. Every later send, accept and
 * receive passes that identifier, and each does nothing unless the connector is connected.
 * ServiceRequestChannel owns one such connector and is used as Connect, then Request or Notify,
 * then Disconnect.
 */
#include "modules/conn_connector.h"

#include <cwchar>
#include <iterator>
#include <vector>

#include "modules/module_token.h"
#include "modules/path_module.h"
#include "qvn/core/service_request.h"
#include "qvn/win/sync_object.h"

namespace {

// Each slot index picks the name at the same position, so these names must stay in the order of
// the header's Entry enumeration; the static_assert catches only a wrong count, not a swapped
// pair.
constexpr const char* kConnExports[] = {
    "Initialize",      "UnInitialize",    "Accept",         "Recv",      "SendToModuleType", "SendToId",
    "StartRecvThread", "SetRecvCallback", "StopRecvThread", "IsAliveId", "SetRecvWaitMode",
};
static_assert(std::size(kConnExports) == ConnModConnector::kSlotCount);

// The connection module carries the stop requests to the product's services, so only the maker's signed
// module is loaded.
constexpr ConnectorDeclaration kConnModule{L"UTIL_FOLDER", L"CONN_MODULE", kConnExports, true};

using InitializeFn = int(__cdecl*)(const wchar_t* token, int ownType, int, int, wchar_t* identifier);
using UnInitializeFn = int(__cdecl*)(const wchar_t* identifier);
using AcceptFn = int(__cdecl*)(const wchar_t* identifier, int timeout, const wchar_t* text);
using RecvFn = int(__cdecl*)(const wchar_t* identifier, int* message, int* senderType, void* buffer,
                             int length, int* received);
using SendToModuleTypeFn = int(__cdecl*)(const wchar_t* identifier, int targetType, int, int, int message,
                                         const void* data, int length, int);

// The connector's load runs under one process-wide lock, created on first use.
qvn::SyncObjectEx& ConnectorLock() {
    static qvn::SyncObjectEx lock;
    return lock;
}

}  // namespace

ConnModConnector::ConnModConnector() noexcept : ModuleConnector(kConnModule) {}

int ConnModConnector::Load(std::int32_t ownModuleType) noexcept {
    // The lock is held from the path module check to the end of "Initialize", so two Load calls
    // running at once cannot both start the path module.
    qvn::SyncLock hold(ConnectorLock());
    try {
        PathModule::BindIfLoaded();
        if (!PathModule::IsReady()) PathModule::Initialize(1, std::wstring());
        std::wstring path;
        PathModule::GetFilePath(L"UTIL_FOLDER", L"CONN_MODULE", path, 1);
        // An empty path, a failed signer check or a failed load returns 0 before anything is
        // marked connected.
        if (!LoadModuleFromPath(path)) return 0;
        const InitializeFn initialize = Slot<InitializeFn>(kInitialize);
        if (initialize == nullptr) return 0;
        // The buffer starts zero-filled, so a module that writes nothing leaves an empty
        // identifier.
        wchar_t buffer[kIdentifierBufferLength] = {};
        const int result = initialize(BuildModuleToken().c_str(), ownModuleType, -1, 4, buffer);
        // A zero answer leaves the flag and any identifier kept from an earlier success untouched.
        if (result != 0) {
            connected_ = 1;
            // The module's text ends at its terminator or at the end of the buffer, whichever comes first.
            identifier_.assign(buffer, wcsnlen(buffer, kIdentifierBufferLength));
        }
        return result;
    } catch (...) {
        return 0;
    }
}

void ConnModConnector::Unload() noexcept {
    // Cleared before the module goes, so from here on every send, accept and receive answers 0 or
    // false.
    connected_ = 0;
    // The stored identifier may be empty when "Initialize" never succeeded; it is not cleared
    // here.
    if (Handle() != nullptr) CallSlot<UnInitializeFn>(kUnInitialize, 0, identifier_.c_str());
    UnloadModule();
}

int ConnModConnector::SendStopMessage(std::int32_t targetType, std::int32_t message) noexcept {
    return SendToModuleType(targetType, message, nullptr, 0);
}

int ConnModConnector::SendToModuleType(std::int32_t targetType, std::int32_t message, const void* data,
                                       std::int32_t length) noexcept {
    if (!IsConnected()) return 0;
    // The answer is passed back unchanged; Request counts only an answer of exactly 1 as accepted.
    return CallSlot<SendToModuleTypeFn>(kSendToModuleType, 0, identifier_.c_str(), targetType, -1, 0, message,
                                        data, length, -1);
}

int ConnModConnector::Accept() noexcept {
    if (!IsConnected()) return 0;
    return CallSlot<AcceptFn>(kAccept, 0, identifier_.c_str(), -1, L"");
}

bool ConnModConnector::Receive(std::int32_t& message, std::int32_t& senderType, std::string& data) noexcept {
    // Emptied first, so every false return leaves an empty string; message and senderType are
    // written only on success.
    data.clear();
    const RecvFn recv = Slot<RecvFn>(kRecv);
    if (!IsConnected() || recv == nullptr) return false;
    // The first call passes null outputs and length 0 and asks only for the size of the waiting
    // answer.
    const int length = recv(identifier_.c_str(), nullptr, nullptr, nullptr, 0, nullptr);
    if (length < 0) return false;
    try {
        // One spare byte keeps the buffer non-empty when the length is 0; the module is offered
        // only length bytes. For length 10 the buffer has 11 bytes and the module is told 10.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
        int receivedMessage = 0;
        int receivedType = 0;
        int received = 0;
        if (recv(identifier_.c_str(), &receivedMessage, &receivedType, buffer.data(), length, &received) <
            0) {
            return false;
        }
        // The module never reports more than the buffer it was given.
        if (received < 0 || received > length) return false;
        message = receivedMessage;
        senderType = receivedType;
        // Only the bytes reported as received are copied: 6 received of 10 gives a 6-byte string.
        data.assign(buffer.data(), static_cast<std::size_t>(received));
        return true;
    } catch (...) {
        // A failed allocation of the buffer or of the string lands here.
        data.clear();
        return false;
    }
}

ServiceRequestChannel& ServiceRequestChannel::Instance() noexcept {
    // Created on first use; the language makes that creation safe between threads.
    static ServiceRequestChannel channel;
    return channel;
}

int ServiceRequestChannel::Connect(std::int32_t targetType) noexcept {
    // The channel loads its connector with own module type 0.
    if (connector_.Load(0) == 0) {
        // A module that loaded but refused its initialisation would stay in the process to its end, and
        // with it the product's file, which the removal then cannot delete: it goes at once.
        connector_.Unload();
        return 0;
    }
    // Kept only on success; a failed Connect leaves the earlier target type.
    targetType_ = targetType;
    return 1;
}

bool ServiceRequestChannel::Request(const std::wstring& serviceName) noexcept {
    try {
        qvn::Bytes message;
        // Nothing is sent when the request cannot be built.
        if (!qvn::BuildServiceRequest(serviceName, message)) return false;
        if (connector_.SendToModuleType(targetType_, connmsg::kServiceRequest, message.data(),
                                        static_cast<std::int32_t>(message.size())) != 1) {
            return false;
        }
        // Without an accepted wait the answer is not read.
        if (connector_.Accept() == 0) return false;
        std::int32_t answerMessage = 0;
        std::int32_t senderType = 0;
        std::string answer;
        if (!connector_.Receive(answerMessage, senderType, answer)) return false;
        // An answer under any other message number counts as failure.
        if (answerMessage != connmsg::kServiceRequest) return false;
        const qvn::Bytes bytes(answer.begin(), answer.end());
        std::int32_t result = 0;
        // The number read into result is not passed on; only the reader's verdict is returned.
        return qvn::ReadServiceAnswer(bytes, result);
    } catch (...) {
        return false;
    }
}

int ServiceRequestChannel::Notify() noexcept {
    // After Disconnect the target type is 0 and the connector is not connected, so this answers 0.
    return connector_.SendStopMessage(targetType_, connmsg::kServiceNotify);
}

void ServiceRequestChannel::Disconnect() noexcept {
    connector_.Unload();
    targetType_ = 0;
}
