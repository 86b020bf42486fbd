#include "app/single_instance_guard.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "modules/config_connector.h"
#include "modules/path_module.h"
#include "modules/script_module.h"
#include "qvn/win/clock.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/windows_version.h"

namespace app {

namespace {

std::atomic<const wchar_t*> g_baseName{nullptr};

constexpr int kCreateAttempts = 5;
constexpr int kRandomBytes = 16;

std::wstring BaseName() {
    if (const wchar_t* name = g_baseName.load(); name != nullptr) return name;
    ScriptModule script(L"CommonData");
    std::wstring name;
    if (!script.GetString(L"UNINSTALL_MUTEX_NAME", name)) name.clear();
    return name;
}

// The product's data configuration for the length of one guard operation. Without the module every
// read is empty and every write is lost, which leaves the guard to rely on the mutex alone.
class RecordedName {
  public:
    RecordedName() noexcept {
        config_.Load();
        if (config_.IsLoaded()) config_.LoadDataConfig();
    }
    ~RecordedName() { config_.Unload(); }
    RecordedName(const RecordedName&) = delete;
    RecordedName& operator=(const RecordedName&) = delete;

    [[nodiscard]] std::wstring Read() const {
        std::wstring name;
        if (config_.IsLoaded()) config_.GetDataString(kUninstallMutexNameKey, name);
        return name;
    }

    // Another process learns the name only from the configuration's file, so the value is saved at once;
    // a value that stayed in this process's copy of the store would not guard anything.
    void Write(const std::wstring& name) const noexcept {
        if (!config_.IsLoaded()) return;
        config_.SetDataString(kUninstallMutexNameKey, name);
        config_.CallSaveDataConfig();
    }

  private:
    ConfigConnector config_;
};

// True when a mutex of that run name exists now.
bool IsRunActive(const std::wstring& runName) {
    if (runName.empty()) return false;
    const qvn::UniqueHandle existing{OpenMutexW(MUTEX_MODIFY_STATE, TRUE, MutexObjectName(runName).c_str())};
    return static_cast<bool>(existing);
}

}  // namespace

std::wstring MakeRunName(const std::wstring& baseName, DWORD tick) noexcept {
    try {
        std::wstring name = baseName;
        std::srand(tick);
        for (int i = 0; i < kRandomBytes; ++i) {
            wchar_t digits[3] = {};
            std::swprintf(digits, 3, L"%02X", static_cast<unsigned>(std::rand() % 256));
            name += digits;
        }
        return name;
    } catch (...) {
        return std::wstring();
    }
}

std::wstring MutexObjectName(const std::wstring& runName) noexcept {
    try {
        return qvn::WindowsVersion().isWin2000OrLater != 0 ? L"Local\\" + runName : runName;
    } catch (...) {
        return std::wstring();
    }
}

int AcquireSingleInstance(qvn::UniqueHandle& guard, bool* anotherRunActive) noexcept {
    guard.Reset();
    if (anotherRunActive != nullptr) *anotherRunActive = false;
    const auto refuseAsActive = [anotherRunActive](const std::wstring& runName) noexcept {
        if (anotherRunActive != nullptr) *anotherRunActive = true;
        qvn::TraceLog(L"SingleInstance: another removal is running (%ls); this one does nothing",
                      runName.c_str());
        return 0;
    };
    try {
        RecordedName recorded;
        const std::wstring recordedName = recorded.Read();
        if (IsRunActive(recordedName)) return refuseAsActive(recordedName);

        const std::wstring baseName = BaseName();
        if (baseName.empty()) {
            qvn::TraceLog(L"SingleInstance: the script data names no mutex; nothing can run");
            return 0;
        }
        const std::wstring runName = MakeRunName(baseName, qvn::TickCount());
        if (runName.empty()) return 0;
        const std::wstring objectName = MutexObjectName(runName);

        qvn::UniqueHandle created;
        for (int attempt = 0; attempt < kCreateAttempts && !created; ++attempt) {
            created.Reset(CreateMutexW(nullptr, FALSE, objectName.c_str()));
            // A run that drew the same name at the same moment holds this mutex already.
            if (created && GetLastError() == ERROR_ALREADY_EXISTS) {
                created.Reset();
                return refuseAsActive(runName);
            }
        }
        // When every attempt failed the run goes on unguarded, and nothing is recorded.
        if (created) recorded.Write(runName);
        guard = std::move(created);
        return 1;
    } catch (...) {
        // Only a failed allocation gets here, before any mutex was made: the run does not start.
        return 0;
    }
}

void ReleaseSingleInstance() noexcept {
    if (!PathModule::IsReady()) PathModule::Initialize(1, std::wstring());
    try {
        RecordedName recorded;
        const std::wstring runName = recorded.Read();
        // A run that was refused, or a mode that takes no guard, must not erase the name of the run that
        // is still active: its mutex is alive, while this process closed its own guard before getting here.
        if (runName.empty() || IsRunActive(runName)) return;
        recorded.Write(std::wstring());
    } catch (...) {
        // The record stays; its mutex is gone, so the next run is not blocked by it.
    }
}

void SetGuardBaseNameForTesting(const wchar_t* baseName) noexcept { g_baseName = baseName; }

}  // namespace app
