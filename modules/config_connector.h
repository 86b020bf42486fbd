// The connector to the product's configuration module ("CONFIG_MODULE" in "UTIL_FOLDER").
//
// The module keeps four stores, each addressed by key name: the user configuration (Config), the data
// configuration (Data), the user information (UserInfo) and the management-agent information (AgentInfo).
// Reads see what the module last loaded; writes reach its files only through the matching save export.
#pragma once

#include <cstddef>
#include <string>

#include "modules/connector.h"

class ConfigConnector : public ModuleConnector {
  public:
    // The entry points, in the order they are bound.
    enum Entry : std::size_t {
        kInitialize,
        kUnInitialize,
        kLoadConfig,
        kSaveUserConfig,
        kSaveUserConfig2,
        kGetConfigTypeBool,
        kGetConfigTypeInt,
        kGetConfigTypeStr,
        kSetConfigTypeBool,
        kSetConfigTypeInt,
        kSetConfigTypeStr,
        kLoadDataConfig,
        kSaveDataConfig,
        kGetDataTypeBool,
        kGetDataTypeInt,
        kGetDataTypeStr,
        kSetDataTypeBool,
        kSetDataTypeInt,
        kSetDataTypeStr,
        kLoadUserInfo,
        kSaveUserInfo,
        kGetUserInfo,
        kSetUserInfo,
        kGetQelvoProductType,
        kLoadAgentInfo,
        kSaveAgentInfo,
        kGetAgentInfoTypeBool,
        kGetAgentInfoTypeInt,
        kGetAgentInfoTypeStr,
        kSetAgentInfoTypeBool,
        kSetAgentInfoTypeInt,
        kSetAgentInfoTypeStr,
        kSetConfigLock,
        kSetConfigUnlock,
        kSetConfigUserLock,
        kSetConfigUserUnlock,
        kSetAgentLock,
        kSetAgentUnlock,
        kCheckFileChange,
        kGetLoadedFileRevision,
        kGetAgentListToString,
        kGetAgentListSize,
        kGetAgentListByIndex,
        kFreeStringList,
        kGetScheduleWorkList,
        kFreeScheduleWorkList,
        kGetScheduleWorkListSize,
        kGetScheduleWorkListByIndex,
        kCheckConfigFile,
        kCloseConfig,
        kSlotCount
    };

    // Keys and text results travel in buffers of this many wide characters, terminator included.
    static constexpr std::size_t kBufferLength = 512;

    ConfigConnector() noexcept;
    // Does not unload: users call Unload themselves.
    virtual ~ConfigConnector() = default;

    // Loads the module (signer checked), binds its exports and starts it with "Initialize"(fresh module
    // token, 0, 0). Returns the answer of "Initialize"; 0 when the module did not load or lacks it. The
    // loaded flag is set whenever the DLL loaded. A second call loads and initialises the module again.
    int Load() noexcept;
    // The same from a path the caller resolved; for tests.
    int LoadFromPath(const std::wstring& path) noexcept;

    // "UnInitialize"(0) when bound, frees the module and clears every entry point and the loaded flag.
    void Unload() noexcept;

    // The typed forwarders. Each calls nothing when its entry point is unbound or the key is empty. Keys
    // longer than 511 characters are cut. Integer reads leave the caller's integer as it was unless the
    // module writes it.
    void GetConfigInt(const std::wstring& key, int& value) const noexcept;
    // The caller's text changes only when the module answers non-zero.
    void GetConfigString(const std::wstring& key, std::wstring& text) const noexcept;
    void SetConfigBool(const std::wstring& key, bool value) const noexcept;
    // "LoadDataConfig"(0); 0 when unbound.
    int LoadDataConfig() const noexcept;
    // The text is emptied first and then holds whatever the module wrote, possibly nothing.
    void GetDataString(const std::wstring& key, std::wstring& text) const noexcept;
    void SetDataString(const std::wstring& key, const std::wstring& text) const noexcept;
    // The text is emptied first and then holds whatever the module wrote, possibly nothing.
    void GetUserInfo(const std::wstring& key, std::wstring& text) const noexcept;
    void SetUserInfo(const std::wstring& key, const std::wstring& text) const noexcept;
    // The answer of "LoadAgentInfo" when the product type is 4 or 5 (a managed product); otherwise 0,
    // without loading the agent information.
    int LoadAgentInfo() const noexcept;
    void GetAgentInt(const std::wstring& key, int& value) const noexcept;
    void SetAgentInt(const std::wstring& key, int value) const noexcept;
    void SetAgentString(const std::wstring& key, const std::wstring& text) const noexcept;

    // The exports that their users call directly. Each answers 0 when its entry point is unbound.
    int CallLoadConfig(const std::wstring& argument) const noexcept;
    int CallSaveUserConfig() const noexcept;
    int CallSaveDataConfig() const noexcept;
    int CallGetQelvoProductType() const noexcept;
    int CallLoadUserInfo() const noexcept;
    int CallSaveUserInfo() const noexcept;
    int CallLoadAgentInfo() const noexcept;
    int CallSaveAgentInfo() const noexcept;

  private:
    int Start() noexcept;
};
