// The connector to the product's engine-version module ("VERSION_MODULE" in "UTIL_FOLDER"), which reports
// the versions and dates of the product's scan engines and their databases.
#pragma once

#include <cstddef>
#include <string>

#include "modules/connector.h"

class VersionInfoConnector : public ModuleConnector {
  public:
    // The entry points, in the order they are bound.
    enum Entry : std::size_t {
        kInitialize,
        kGetSpywareEngineVersion,
        kGetSpywareDBVersion,
        kGetSpywareDBDate,
        kGetBDEngineVersion,
        kGetBDDBVersion,
        kGetBDDBDate,
        kGetPHEngineVersion,
        kGetPHDBVersion,
        kGetPHDBDate,
        kGetYaraEngineVersion,
        kGetYaraDBVersion,
        kGetYaraDBDate,
        kSlotCount
    };

    // The getters' answers travel in buffers of this many wide characters, terminator included.
    static constexpr std::size_t kBufferLength = 512;

    VersionInfoConnector() noexcept;
    // Gives the module back when it is still held.
    virtual ~VersionInfoConnector();

    // True at once when loaded. Otherwise resolves the module, loads it (only when signed by the maker),
    // binds the 13 names and starts it with "Initialize"(module token); a non-zero answer marks it loaded.
    // A module that lacks "Initialize" or refuses is freed again, and the result is false.
    bool Load() noexcept;
    // The same from a path the caller resolved; for tests.
    bool LoadFromPath(const std::wstring& path) noexcept;

    // Frees the module and clears every entry point and the loaded flag.
    void Unload() noexcept;

    // The getters. Each gives the export a zeroed buffer of kBufferLength characters and returns its
    // answer; the text changes only when that answer is non-zero. 0 when the export is not bound.
    int GetSpywareEngineVersion(std::wstring& text) noexcept;
    int GetSpywareDBVersion(std::wstring& text) noexcept;
    int GetSpywareDBDate(std::wstring& text) noexcept;
    int GetBDEngineVersion(std::wstring& text) noexcept;
    int GetBDDBVersion(std::wstring& text) noexcept;
    int GetBDDBDate(std::wstring& text) noexcept;
    int GetPHEngineVersion(std::wstring& text) noexcept;
    int GetPHDBVersion(std::wstring& text) noexcept;

  private:
    bool Start() noexcept;
    int GetText(Entry entry, std::wstring& text) noexcept;
};
