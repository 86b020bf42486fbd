// The stand-in connection module "qvconn.qvm". It carries a message to a receiver of the target module
// type on the same machine (conn_names.h): it sets the receiver's event and waits until the receiver
// has acted on it. A request (message 16) that reached its receiver is answered with message 16 carrying
// the request's own content, which the sender picks up with "Accept" and "Recv". Every export is
// journalled.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "qvn/win/sync_object.h"
#include "qvn/win/unique_handle.h"
#include "testkit/journal/journal.h"
#include "testkit/modules/conn/conn_names.h"

namespace {

constexpr wchar_t kModule[] = L"qvconn.qvm";
constexpr std::size_t kIdentifierBufferLength = 56;
constexpr std::size_t kTokenLength = 36;
constexpr int kRequestMessage = 16;

struct Answer {
    int message = 0;
    int senderType = 0;
    std::string data;
};

struct Connection {
    int ownType = 0;
    std::deque<Answer> answers;
};

qvn::SyncObjectEx& Lock() {
    static qvn::SyncObjectEx lock;
    return lock;
}

std::map<std::wstring, Connection>& Connections() {
    static std::map<std::wstring, Connection> connections;
    return connections;
}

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
    if (identifier == nullptr || length < 0 || (length > 0 && data == nullptr)) return 0;
    {
        qvn::SyncLock hold(Lock());
        if (Connections().count(identifier) == 0) return 0;
    }
    if (!Deliver(targetType)) return 0;
    if (message == kRequestMessage) {
        try {
            qvn::SyncLock hold(Lock());
            const auto found = Connections().find(identifier);
            if (found != Connections().end()) {
                found->second.answers.push_back(
                    {kRequestMessage, targetType, std::string(static_cast<const char*>(data), length)});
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
    qvn::SyncLock hold(Lock());
    const auto found = Connections().find(identifier);
    return found != Connections().end() && !found->second.answers.empty() ? 1 : 0;
}

// Without a buffer: the length of the waiting answer. With one: the answer (cut to the buffer), its
// message number and sender type, and how many bytes were written. -1 when no answer waits.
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
    if (buffer == nullptr) return size;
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
