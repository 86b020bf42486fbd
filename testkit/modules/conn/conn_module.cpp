// The stand-in connection module "qvconn.qvm". It carries a message to a receiver of the target module
// type on the same machine (conn_names.h): it sets the receiver's event and waits until the receiver
// has acted on it. It speaks the product's format strictly and refuses anything else, so that a caller
// that drifts fails instead of being echoed back: the fixed arguments of every call must be the ones
// the product passes, a stop message carries no data, and a service request (message 16) must be the
// serialised message the product's services read (one item under the empty key: the service name as
// UTF-16 text, or an empty item; stored as is; checked with its own reader here, not the product's).
// A request that reached its receiver is answered with message 16 holding the number 1 under the empty
// key, enciphered with SEED and the built-in key, which the sender picks up with "Accept" and "Recv".
// Every export is journalled; a refusal is journalled as "Refused" with the reason.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qvn/core/crc32.h"
#include "qvn/core/crypt_tool.h"
#include "qvn/win/sync_object.h"
#include "qvn/win/unique_handle.h"
#include "testkit/common/fault_lists.h"
#include "testkit/journal/journal.h"
#include "testkit/modules/conn/conn_names.h"

namespace {

constexpr wchar_t kModule[] = L"qvconn.qvm";
constexpr std::size_t kIdentifierBufferLength = 56;
constexpr std::size_t kTokenLength = 36;
constexpr int kRequestMessage = 16;
// What a service answers to a request it has acted on.
constexpr std::int32_t kRequestAnswer = 1;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kItemHeaderSize = 12;

struct Answer {
    int message = 0;
    int senderType = 0;
    std::string data;
};

struct Connection {
    int ownType = 0;
    std::deque<Answer> answers;
};

// Made when the module is loaded, before any export can run. A function-local static would be guarded by
// the runtime's once-lock, which gives the calling thread a record (a handle to the thread and an event)
// that the runtime never closes when the module is freed: every load and free would leave both behind.
qvn::SyncObjectEx g_lock;
std::map<std::wstring, Connection> g_connections;

qvn::SyncObjectEx& Lock() { return g_lock; }

std::map<std::wstring, Connection>& Connections() { return g_connections; }

LONG g_counter = 0;

std::wstring Text(const wchar_t* text) { return testkit::JournalText(text); }
std::wstring Number(long long value) { return std::to_wstring(value); }

// Hands the message to the receiver of the type. False when no receiver of that type exists.
bool Deliver(int targetType) {
    qvn::UniqueHandle stop{
        OpenEventW(EVENT_MODIFY_STATE, FALSE, testkit::ConnStopEventName(targetType).c_str())};
    if (!stop || !SetEvent(stop.get())) return false;
    qvn::UniqueHandle receiver{
        OpenMutexW(SYNCHRONIZE, FALSE, testkit::ConnReceiverMutexName(targetType).c_str())};
    if (receiver) {
        const DWORD waited = WaitForSingleObject(receiver.get(), testkit::kConnReceiverWaitMs);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(receiver.get());
    }
    return true;
}

int Refuse(const wchar_t* exportName, const wchar_t* reason, int result) {
    testkit::JournalAppend(kModule, L"Refused", {exportName, reason});
    return result;
}

std::uint32_t Le32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void PutLe32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Reads a service request: the 16-byte header (version 2, one item, the body's length, the CRC-32 of
// the body) and a body stored as is that holds exactly one item with an empty key, either UTF-16 text
// (the name) or an empty item of four zero bytes (an empty name). nullptr when it is one; else why not.
const wchar_t* ReadRequest(const std::uint8_t* data, std::size_t length, std::wstring& name) {
    if (data == nullptr || length < kHeaderSize + kItemHeaderSize) return L"too short for a request";
    if (Le32(data) != 2) return L"version is not 2";
    if (Le32(data + 4) != 1) return L"not exactly one item";
    if (Le32(data + 8) != length - kHeaderSize) return L"body length does not match";
    const std::uint8_t* body = data + kHeaderSize;
    const std::size_t bodyLength = length - kHeaderSize;
    if (Le32(data + 12) != qvn::ComputeCrc32({body, bodyLength})) return L"CRC-32 does not match";
    const std::uint32_t type = Le32(body);
    const std::uint32_t dataLength = Le32(body + 4);
    if (Le32(body + 8) != 0) return L"key is not empty";
    if (dataLength != bodyLength - kItemHeaderSize) return L"item does not fill the body";
    const std::uint8_t* value = body + kItemHeaderSize;
    if (type == 9) {
        if (dataLength != 4 || Le32(value) != 0) return L"empty item is not four zero bytes";
        name.clear();
        return nullptr;
    }
    if (type != 2) return L"item is neither text nor empty";
    if (dataLength == 0 || dataLength % 2 != 0) return L"text is not UTF-16";
    name.clear();
    for (std::size_t i = 0; i < dataLength; i += 2) {
        name.push_back(static_cast<wchar_t>(value[i] | value[i + 1] << 8));
    }
    return nullptr;
}

// The answer a service gives: one number under the empty key, enciphered with SEED and the built-in key.
bool MakeAnswer(std::int32_t number, std::string& answer) {
    std::vector<std::uint8_t> body = {8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        body.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(number) >> (8 * i)));
    qvn::Bytes stored;
    if (!qvn::CryptTool().Encrypt(body, stored)) return false;
    answer.clear();
    PutLe32(answer, 2);
    PutLe32(answer, 1);
    PutLe32(answer, static_cast<std::uint32_t>(stored.size()));
    PutLe32(answer, qvn::ComputeCrc32(stored));
    answer.append(reinterpret_cast<const char*>(stored.data()), stored.size());
    return true;
}

int Journalled(const wchar_t* exportName) {
    testkit::JournalAppend(kModule, exportName, {});
    return 0;
}

}  // namespace

extern "C" {

int __cdecl ConnInitialize(const wchar_t* token, int ownType, int second, int third, wchar_t* identifier) {
    testkit::JournalAppend(
        kModule, L"Initialize",
        {Number(ownType), Number(second), Number(third), identifier == nullptr ? L"(null)" : L"buffer"});
    if (token == nullptr || wcslen(token) != kTokenLength || identifier == nullptr) return 0;
    if (second != -1 || third != 4) return Refuse(L"Initialize", L"fixed arguments are not -1 and 4", 0);
    if (testkit::InitialisationRefused(kModule)) return 0;
    const std::wstring id =
        L"qvconn-" + Number(GetCurrentProcessId()) + L"-" + Number(InterlockedIncrement(&g_counter));
    try {
        qvn::SyncLock hold(Lock());
        Connections()[id].ownType = ownType;
    } catch (...) {
        return 0;
    }
    wcsncpy(identifier, id.c_str(), kIdentifierBufferLength - 1);
    identifier[kIdentifierBufferLength - 1] = L'\0';
    return 1;
}

int __cdecl ConnUnInitialize(const wchar_t* identifier) {
    testkit::JournalAppend(kModule, L"UnInitialize", {Text(identifier)});
    if (identifier == nullptr) return 0;
    qvn::SyncLock hold(Lock());
    return Connections().erase(identifier) != 0 ? 1 : 0;
}

int __cdecl ConnSendToModuleType(const wchar_t* identifier, int targetType, int second, int third,
                                 int message, const void* data, int length, int fourth) {
    testkit::JournalAppend(kModule, L"SendToModuleType",
                           {Text(identifier), Number(targetType), Number(second), Number(third),
                            Number(message), Number(length), Number(fourth)});
    if (identifier == nullptr) return 0;
    if (second != -1 || third != 0 || fourth != -1) {
        return Refuse(L"SendToModuleType", L"fixed arguments are not -1, 0 and -1", 0);
    }
    std::wstring serviceName;
    if (message == kRequestMessage) {
        if (length <= 0) return Refuse(L"SendToModuleType", L"request without data", 0);
        if (const wchar_t* why = ReadRequest(static_cast<const std::uint8_t*>(data),
                                             static_cast<std::size_t>(length), serviceName)) {
            return Refuse(L"SendToModuleType", why, 0);
        }
    } else if (data != nullptr || length != 0) {
        return Refuse(L"SendToModuleType", L"message other than a request carries data", 0);
    }
    {
        qvn::SyncLock hold(Lock());
        if (Connections().count(identifier) == 0) return 0;
    }
    if (!Deliver(targetType)) return 0;
    if (message == kRequestMessage) {
        testkit::JournalAppend(kModule, L"ServiceRequest", {Number(targetType), serviceName});
        try {
            std::string answer;
            if (!MakeAnswer(kRequestAnswer, answer)) return 0;
            qvn::SyncLock hold(Lock());
            const auto found = Connections().find(identifier);
            if (found != Connections().end()) {
                found->second.answers.push_back({kRequestMessage, targetType, std::move(answer)});
            }
        } catch (...) {
            return 0;
        }
    }
    return 1;
}

int __cdecl ConnAccept(const wchar_t* identifier, int timeout, const wchar_t* text) {
    testkit::JournalAppend(kModule, L"Accept", {Text(identifier), Number(timeout), Text(text)});
    if (identifier == nullptr) return 0;
    if (timeout != -1 || text == nullptr || text[0] != L'\0') {
        return Refuse(L"Accept", L"arguments are not -1 and an empty text", 0);
    }
    qvn::SyncLock hold(Lock());
    const auto found = Connections().find(identifier);
    return found != Connections().end() && !found->second.answers.empty() ? 1 : 0;
}

// Without a buffer (and every other argument zero): the length of the waiting answer. With one (and
// every out field): the answer (cut to the buffer), its message number and sender type, and how many
// bytes were written. -1 when no answer waits or the arguments are neither form.
int __cdecl ConnRecv(const wchar_t* identifier, int* message, int* senderType, void* buffer, int length,
                     int* received) {
    testkit::JournalAppend(kModule, L"Recv",
                           {Text(identifier), buffer == nullptr ? L"(null)" : L"buffer", Number(length)});
    if (identifier == nullptr) return -1;
    qvn::SyncLock hold(Lock());
    const auto found = Connections().find(identifier);
    if (found == Connections().end() || found->second.answers.empty()) return -1;
    Answer& answer = found->second.answers.front();
    const int size = static_cast<int>(answer.data.size());
    if (buffer == nullptr) {
        if (message != nullptr || senderType != nullptr || length != 0 || received != nullptr) {
            return Refuse(L"Recv", L"length query with arguments that are not zero", -1);
        }
        return size;
    }
    if (message == nullptr || senderType == nullptr || received == nullptr) {
        return Refuse(L"Recv", L"receive without its out fields", -1);
    }
    const int copied = length < 0 ? 0 : (length < size ? length : size);
    if (copied > 0) std::memcpy(buffer, answer.data.data(), static_cast<std::size_t>(copied));
    if (message != nullptr) *message = answer.message;
    if (senderType != nullptr) *senderType = answer.senderType;
    if (received != nullptr) *received = copied;
    found->second.answers.pop_front();
    return copied;
}

int __cdecl ConnSendToId() { return Journalled(L"SendToId"); }
int __cdecl ConnStartRecvThread() { return Journalled(L"StartRecvThread"); }
int __cdecl ConnSetRecvCallback() { return Journalled(L"SetRecvCallback"); }
int __cdecl ConnStopRecvThread() { return Journalled(L"StopRecvThread"); }
int __cdecl ConnIsAliveId() { return Journalled(L"IsAliveId"); }
int __cdecl ConnSetRecvWaitMode() { return Journalled(L"SetRecvWaitMode"); }

}  // extern "C"
