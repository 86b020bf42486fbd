// What a leak leaves in the process, counted the same way on Windows and on Wine: the handles, the
// process's threads and the heap bytes in use. Shared by the leak test programs of tests/leak.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace leaktest {

constexpr std::uintptr_t kHandleProbeEnd = 0x10000;

// The handles of the process, counted by asking for each value's information: the same count on Windows
// and on Wine, whose handle-count query answers 0.
inline DWORD CountHandles(std::uintptr_t end = kHandleProbeEnd) {
    DWORD count = 0;
    for (std::uintptr_t value = 4; value < end; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

// Calls visit(address, size) for every busy block of every heap of the process.
template <typename Visit>
void ForEachHeapBlock(Visit visit) {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
                visit(reinterpret_cast<std::uintptr_t>(entry.lpData), static_cast<std::size_t>(entry.cbData));
        }
        HeapUnlock(heaps[i]);
    }
}

// The bytes and blocks in use in every heap, block by block: what a leak of memory leaves behind, whatever
// the system counts as the process's private memory.
struct HeapFigures {
    unsigned long long bytes = 0;
    unsigned long long blocks = 0;
};

inline HeapFigures MeasureHeaps() {
    HeapFigures figures;
    ForEachHeapBlock([&](std::uintptr_t, std::size_t size) {
        figures.bytes += size;
        ++figures.blocks;
    });
    return figures;
}

// The busy heap blocks by address, with their sizes: to tell what a growth is made of. The map itself is
// on the heap, so it is taken only where the figures no longer count.
inline std::map<std::uintptr_t, std::size_t> HeapBlocks() {
    std::map<std::uintptr_t, std::size_t> blocks;
    ForEachHeapBlock([&](std::uintptr_t address, std::size_t size) { blocks[address] = size; });
    return blocks;
}

// The ids of this process's threads, from a Toolhelp snapshot.
inline std::set<DWORD> ThreadIds() {
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return ids;
}

// Where a thread of this process started: " started in MODULE+OFFSET", or empty when unknown.
inline std::wstring ThreadStartText(HANDLE thread) {
    using QueryThreadFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    constexpr ULONG kThreadQuerySetWin32StartAddress = 9;
    const auto query = reinterpret_cast<QueryThreadFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    void* start = nullptr;
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = {};
    if (query == nullptr ||
        query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) < 0 ||
        !GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(start), &module) ||
        GetModuleFileNameW(module, name, MAX_PATH) == 0) {
        return std::wstring();
    }
    wchar_t offset[32] = {};
    std::swprintf(offset, 32, L"+%#llx",
                  static_cast<unsigned long long>(static_cast<const char*>(start) -
                                                  reinterpret_cast<const char*>(module)));
    return L" started in " + std::wstring(name) + offset;
}

// What a handle is: its object type and name, as the system's object query tells them.
inline std::wstring HandleTypeAndName(HANDLE handle) {
    using QueryObjectFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    constexpr ULONG kObjectNameInformation = 1;
    constexpr ULONG kObjectTypeInformation = 2;
    const auto query = reinterpret_cast<QueryObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    if (query == nullptr) return L"?";
    const auto text = [&](ULONG what) -> std::wstring {
        alignas(8) unsigned char buffer[4096] = {};
        ULONG needed = 0;
        if (query(handle, what, buffer, sizeof buffer - sizeof(wchar_t), &needed) < 0) return L"?";
        // Both answers start with a counted string.
        const auto* counted = reinterpret_cast<const UNICODE_STRING*>(buffer);
        if (counted->Buffer == nullptr) return L"";
        return std::wstring(counted->Buffer, counted->Length / sizeof(wchar_t));
    };
    return text(kObjectTypeInformation) + L" " + text(kObjectNameInformation);
}

// The open handle values of the process.
inline std::set<std::uintptr_t> HandleValues(std::uintptr_t end = kHandleProbeEnd) {
    std::set<std::uintptr_t> values;
    for (std::uintptr_t value = 4; value < end; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) values.insert(value);
    }
    return values;
}

}  // namespace leaktest
