/*
 * Computes once per process which Windows generation the program runs on, along with its native
 * system information. The first caller of EnsureWindowsVersion claims the busy word and computes
 * the facts, then publishes them through the initialised word. Any concurrent caller polls that
 * word until it is set, and WindowsVersion returns the shared facts afterwards. The test seams
 * swap the version query and the wait.
 */
#include "qvn/win/windows_version.h"

#include <atomic>

namespace qvn {
namespace {

WindowsVersionFacts g_facts;
std::atomic<LONG> g_initialised{0};
// Set by the one thread that is computing; a caller that finds it already taken waits instead.
std::atomic<LONG> g_busy{0};
VersionQuery g_query = nullptr;
void (*g_waitHook)() = nullptr;

void FillNativeSystemInfo(SYSTEM_INFO& info) noexcept {
    using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
    // Windows 2000 has no GetNativeSystemInfo; look it up rather than import it.
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto getNative = kernel32 != nullptr
                               ? reinterpret_cast<GetNativeSystemInfoFn>(
                                     reinterpret_cast<void*>(GetProcAddress(kernel32, "GetNativeSystemInfo")))
                               : nullptr;
    if (getNative != nullptr) {
        getNative(&info);
    } else {
        GetSystemInfo(&info);
    }
}

void ComputeFacts(WindowsVersionFacts& facts) noexcept {
    // Native information gives the machine's own processor architecture even to a 32-bit process
    // under WOW64.
    FillNativeSystemInfo(facts.nativeSystemInfo);

    const VersionQuery query = g_query != nullptr ? g_query : &GetVersionExW;
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    bool haveServicePack = true;
    // Systems that reject the extended record size are asked again with the plain record, and
    // their service pack is then taken as 0. If both queries fail, the facts keep their defaults.
    if (!query(reinterpret_cast<LPOSVERSIONINFOW>(&info))) {
        info = OSVERSIONINFOEXW{};
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        haveServicePack = false;
        if (!query(reinterpret_cast<LPOSVERSIONINFOW>(&info))) return;
    }
    ReportedVersion reported;
    reported.platformId = info.dwPlatformId;
    reported.major = info.dwMajorVersion;
    reported.minor = info.dwMinorVersion;
    reported.servicePackMajor = haveServicePack ? info.wServicePackMajor : 0;
    const WindowsVersionFlags flags = ClassifyWindowsVersion(reported);
    facts.isNtPlatform = flags.isNtPlatform;
    facts.isWin2000OrLater = flags.isWin2000OrLater;
    facts.isWinXpOrLater = flags.isWinXpOrLater;
    facts.isVistaOrLater = flags.isVistaOrLater;
    facts.signatureChecksUsable = flags.signatureChecksUsable;
}

}  // namespace

void EnsureWindowsVersion() noexcept {
    // The acquire load pairs with the release store below, so a caller that sees 1 also sees the
    // finished facts.
    if (g_initialised.load(std::memory_order_acquire) != 0) return;
    if (g_busy.exchange(1, std::memory_order_acquire) == 0) {
        // Another thread may have finished between the first look and taking the busy word.
        if (g_initialised.load(std::memory_order_acquire) == 0) {
            ComputeFacts(g_facts);
            g_initialised.store(1, std::memory_order_release);
        }
        g_busy.exchange(0, std::memory_order_release);
        return;
    }
    while (g_initialised.load(std::memory_order_acquire) == 0) {
        if (g_waitHook != nullptr) {
            g_waitHook();
        } else {
            Sleep(1);
        }
    }
}

const WindowsVersionFacts& WindowsVersion() noexcept {
    EnsureWindowsVersion();
    return g_facts;
}

void SetWindowsVersionSeamsForTesting(VersionQuery query, void (*waitHook)()) noexcept {
    g_query = query;
    g_waitHook = waitHook;
}

void ResetWindowsVersionForTesting() noexcept {
    g_facts = WindowsVersionFacts{};
    // The busy word is cleared too, so that a reset taken while it was set does not leave later
    // callers waiting forever.
    g_busy.store(0);
    g_initialised.store(0);
}

}  // namespace qvn
