// The fuzzers' whole committed corpus, replayed in the Windows build: every fuzzer's own checks run over
// its inputs where wchar_t has 16 bits, and the same inputs reach the Windows-only readers around the
// portable ones (the profile reader of the install record, the registry tool, the shared block, the
// version files, the machine facts).
#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/silent_removal.h"
#include "fuzz_replay_table.h"
#include "modules/global_data.h"
#include "qvn/core/boot_execute.h"
#include "qvn/core/global_block.h"
#include "qvn/core/install_record.h"
#include "qvn/core/machine_identity.h"
#include "qvn/core/registry_text.h"
#include "qvn/core/text_encoding.h"
#include "qvn/core/version_file.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/memory_buffer.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/system_information.h"
#include "text_pieces.h"

namespace {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, length);
    return full.substr(0, full.find_last_of(L'\\'));
}

std::string Narrow(const std::wstring& text) { return qvn::WideToUtf8(text); }

struct CorpusInput {
    std::wstring name;
    qvn::Bytes bytes;
};

// Every file of one fuzzer's corpus, copied next to the program by the build.
std::vector<CorpusInput> Corpus(const std::wstring& fuzzer) {
    std::vector<CorpusInput> inputs;
    const std::wstring folder = ProgramFolder() + L"\\corpus\\" + fuzzer;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return inputs;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const HANDLE file = CreateFileW((folder + L"\\" + found.cFileName).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        qvn::Bytes bytes(GetFileSize(file, nullptr));
        DWORD read = 0;
        const BOOL ok =
            bytes.empty() || ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
        CloseHandle(file);
        if (ok && read == bytes.size()) inputs.push_back({found.cFileName, std::move(bytes)});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return inputs;
}

// A fuzzer's checks end the process with abort(); the name of the input it was given is the one fact
// worth keeping, so it is printed before the program ends.
std::string g_replaying;

void OnAbort(int) {
    std::fputs("\nabort() while replaying ", stderr);
    std::fputs(g_replaying.c_str(), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    _exit(3);
}

void WriteFileBytes(const std::wstring& path, const void* data, std::size_t size) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(size == 0 || WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr));
    CloseHandle(file);
}

std::wstring FullPath(const std::wstring& path) {
    std::wstring full(path.size() + MAX_PATH, L'\0');
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return std::wstring();
    full.resize(length);
    return full;
}

// A scratch folder of the process's own, removed with what it holds at the end of the test.
class ScratchFolder {
  public:
    ScratchFolder() : path_(L"C:\\qv_fuzz_replay_" + std::to_wstring(GetCurrentProcessId())) {
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~ScratchFolder() {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileW((path_ + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(path_.c_str());
    }
    const std::wstring& Path() const { return path_; }

  private:
    std::wstring path_;
};

TEST(FuzzReplayTest, EveryFuzzerTakesItsWholeCorpus) {
    const auto previous = std::signal(SIGABRT, OnAbort);
    for (const ReplayedFuzzer& fuzzer : kReplayedFuzzers) {
        const std::vector<CorpusInput> inputs = Corpus(fuzzer.name);
        EXPECT_FALSE(inputs.empty()) << Narrow(fuzzer.name) << ": no corpus next to the program";
        for (const CorpusInput& input : inputs) {
            g_replaying = Narrow(std::wstring(fuzzer.name) + L"\\" + input.name);
            // An exact-size copy, as libFuzzer gives it.
            const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.bytes.size() + 1]);
            std::memcpy(copy.get(), input.bytes.data(), input.bytes.size());
            fuzzer.run(copy.get(), input.bytes.size());
        }
    }
    std::signal(SIGABRT, previous);
}

// The install record as the profile reader sees it: each input's entries written as the record's
// "Folder" section. Every path the decision gives must lie below the base as Windows itself resolves
// paths, since the removal opens it by that name.
TEST(FuzzReplayTest, InstallRecordPathsStayBelowTheBaseAsWindowsResolvesThem) {
    static const std::wstring kBases[] = {L"C:\\Program Files\\Qelvo", L"C:\\ProgramData\\Vantorr\\Qelvo",
                                          L"D:\\", L"\\\\server\\share\\Qelvo"};
    const ScratchFolder scratch;
    const std::wstring record = scratch.Path() + L"\\unins000.dat";
    int paths = 0;
    for (const CorpusInput& input : Corpus(L"fuzz_install_record")) {
        if (input.bytes.empty()) continue;
        SCOPED_TRACE(Narrow(input.name));
        const std::wstring& base = kBases[input.bytes[0] % 4];
        std::wstring text = L"\xFEFF[Folder]\r\n";
        for (const wchar_t c : qvn::Utf16LeToWide(qvn::ByteSpan(input.bytes).subspan(1))) {
            if (c == L'\0') {
                text += L"\r\n";
            } else {
                text += c;
            }
        }
        WriteFileBytes(record, text.data(), text.size() * sizeof(wchar_t));
        std::wstring section;
        if (!qvn::FileRemovalTool().ReadProfileSection(record, L"Folder", section)) continue;
        const auto lines = qvn::InstallRecordLines(section);
        if (!lines) continue;
        const std::wstring fullBase = FullPath(base);
        const std::wstring prefix = fullBase.back() == L'\\' ? fullBase : fullBase + L"\\";
        for (const std::wstring& line : *lines) {
            const auto path = qvn::InstallRecordPath(base, line);
            if (!path) continue;
            ++paths;
            const std::wstring full = FullPath(*path);
            EXPECT_TRUE(full.size() > prefix.size() &&
                        qvn::EqualsIgnoreAsciiCase(std::wstring_view(full).substr(0, prefix.size()), prefix))
                << Narrow(*path) << " resolves to " << Narrow(full);
        }
    }
    EXPECT_GT(paths, 0);
}

// String and multi-string data written as they are into a value, then read by the registry tool: the
// text is the portable reading of the same units. The boot-execute inputs go on through the list edit
// and are written back by the registry tool.
TEST(FuzzReplayTest, RegistryDataReadsAsThePortableReaderReadsIt) {
    const std::wstring key = L"Software\\QvFuzzReplay_" + std::to_wstring(GetCurrentProcessId());
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                              nullptr),
              ERROR_SUCCESS);
    const auto readAs = [&](const qvn::Bytes& data, DWORD type, std::wstring& text) {
        EXPECT_EQ(RegSetValueExW(handle, L"Data", 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        DWORD readType = 0;
        return qvn::ReadStringValue(L"HCU", key, L"Data", text, readType);
    };
    int read = 0;
    for (const CorpusInput& input : Corpus(L"fuzz_registry_text")) {
        SCOPED_TRACE(Narrow(input.name));
        const std::wstring units = qvn::Utf16LeToWide(input.bytes);
        std::wstring text;
        const bool multiRead = readAs(input.bytes, REG_MULTI_SZ, text);
        EXPECT_EQ(multiRead, input.bytes.size() > 2);
        if (multiRead) {
            EXPECT_EQ(text, qvn::MultiStringDataToText(units));
        }
        const bool stringRead = readAs(input.bytes, REG_SZ, text);
        EXPECT_EQ(stringRead, input.bytes.size() > 2);
        if (stringRead) {
            EXPECT_EQ(text, qvn::StringDataToText(units));
        }
        read += multiRead;
    }
    EXPECT_GT(read, 0);

    static const std::wstring kNames[] = {L"qvnative.exe", L"QVNATIVE", L"autochk", L"\x00C9", L"*"};
    for (const CorpusInput& input : Corpus(L"fuzz_boot_execute")) {
        if (input.bytes.empty()) continue;
        SCOPED_TRACE(Narrow(input.name));
        const qvn::Bytes data(input.bytes.begin() + 1, input.bytes.end());
        std::wstring list;
        if (!readAs(data, REG_MULTI_SZ, list) || list.empty()) continue;
        std::wstring kept;
        if (!qvn::RemoveBootExecuteEntries(list, kNames[input.bytes[0] % 5], kept)) continue;
        ASSERT_TRUE(qvn::WriteStringValue(L"HCU", key, L"Data", kept, REG_MULTI_SZ));
        std::wstring again;
        DWORD type = 0;
        ASSERT_TRUE(qvn::ReadStringValue(L"HCU", key, L"Data", again, type));
        EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
        EXPECT_EQ(fuzz::NonEmptyPieces(again), fuzz::NonEmptyPieces(kept));
    }
    RegCloseKey(handle);
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

// Each block image placed in a shared block of the test's own: the product folder and the trace path
// read through GlobalData are the portable reading of the same bytes.
TEST(FuzzReplayTest, SharedBlockFieldsReadAsThePortableReaderReadsThem) {
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    const std::wstring blockName = L"Local\\qv_fuzz_replay_block_" + suffix;
    const std::wstring mutexName = L"qv_fuzz_replay_mutex_" + suffix;
    ResetGlobalDataForTesting();
    SetGlobalDataNamesForTesting(blockName.c_str(), mutexName.c_str());
    ASSERT_EQ(GlobalData::Open(), 0);
    qvn::MemoryBufferExW view;
    ASSERT_TRUE(view.CreateShared(kGlobalBlockSize, false, blockName.c_str()));
    int read = 0;
    for (const CorpusInput& input : Corpus(L"fuzz_global_field")) {
        SCOPED_TRACE(Narrow(input.name));
        qvn::Bytes image(kGlobalBlockSize, 0);
        if (input.bytes.size() > 4)
            std::memcpy(image.data(), input.bytes.data() + 4,
                        std::min<std::size_t>(input.bytes.size() - 4, image.size()));
        std::memcpy(view.Data(), image.data(), image.size());
        std::wstring folder = L"stale";
        std::wstring trace = L"stale";
        ASSERT_EQ(GlobalData().GetProductFolder(folder), 0);
        ASSERT_EQ(GlobalData().GetTraceFilePath(trace), 0);
        EXPECT_EQ(folder,
                  qvn::ReadGlobalBlockField(image, kGlobalProductFolderOffset, kGlobalProductFolderChars));
        EXPECT_EQ(trace, qvn::ReadGlobalBlockField(image, kGlobalTracePathOffset, kGlobalTracePathChars));
        read += !folder.empty() || !trace.empty();
    }
    EXPECT_GT(read, 0);
    view.Release();
    ResetGlobalDataForTesting();
    SetGlobalDataNamesForTesting(nullptr, nullptr);
}

// Each input as the engine database's version file and as the signature database's one, read through the
// program's own file reader with the system's ANSI code page.
TEST(FuzzReplayTest, VersionFilesGiveOnlyEightCharacterDates) {
    const ScratchFolder scratch;
    const std::wstring file = scratch.Path() + L"\\version.txt";
    const std::wstring missing = scratch.Path() + L"\\missing.txt";
    for (const CorpusInput& input : Corpus(L"fuzz_version_lines")) {
        SCOPED_TRACE(Narrow(input.name));
        WriteFileBytes(file, input.bytes.data(), input.bytes.size());
        app::VersionTextFile reader;
        ASSERT_TRUE(reader.Open(file));
        std::wstring line;
        bool anyDbLine = false;
        while (reader.ReadLine(line)) {
            EXPECT_EQ(line.find_first_of(L"\r\n"), std::wstring::npos);
            anyDbLine = anyDbLine || line.find(L"db=") != std::wstring::npos;
        }
        const auto fromVersion = app::EngineDatabaseDate(file, missing);
        EXPECT_TRUE(!fromVersion || (fromVersion->size() == 8 && anyDbLine));
        const auto fromSignatures = app::EngineDatabaseDate(missing, file);
        EXPECT_TRUE(!fromSignatures || fromSignatures->size() == 8);
    }
}

// The machine facts with the disk's answers taken from the corpus: the identifier comes from the disk serial
// (in the system's ANSI code page) exactly when a usable one was read.
class AnswerSource : public qvn::SystemInformationSource {
  public:
    explicit AnswerSource(const qvn::Bytes& answer) : answer_(answer) {}
    std::wstring WindowsDirectory() override { return L"C:\\Windows"; }
    std::optional<DWORD> VolumeSerial(const std::wstring&) override { return 0x1234ABCD; }
    std::optional<std::wstring> UserName() override { return L"tester"; }
    std::optional<OSVERSIONINFOW> Version() override { return std::nullopt; }
    HostNameResult NetworkHostName(std::wstring&) override { return HostNameResult::kUnavailable; }
    std::optional<std::wstring> ComputerName() override { return std::nullopt; }
    std::optional<std::wstring> Windows9xWorkgroup() override { return std::nullopt; }
    std::optional<std::wstring> WorkstationLanGroup() override { return std::nullopt; }
    // The identify answer is the first 512 bytes; a shorter input has none.
    std::optional<std::string> DriveCommandSerial() override {
        if (answer_.size() < 512) return std::nullopt;
        return qvn::SerialFromIdentifyData(qvn::ByteSpan(answer_).first(512));
    }
    std::optional<std::string> StorageQuerySerial() override {
        return qvn::SerialFromDeviceDescriptor(answer_);
    }

  private:
    qvn::Bytes answer_;
};

TEST(FuzzReplayTest, MachineIdentifierComesFromAUsableDiskSerial) {
    int fromDiskCount = 0;
    for (const CorpusInput& input : Corpus(L"fuzz_disk_serial")) {
        SCOPED_TRACE(Narrow(input.name));
        qvn::SystemInformation information(std::make_unique<AnswerSource>(input.bytes));
        std::uint32_t fromDisk = 7;
        const std::wstring identifier = information.GetMachineIdentifier(fromDisk);
        const std::string& serial = information.DiskSerial();
        EXPECT_EQ(fromDisk, serial.empty() ? 0u : 1u);
        EXPECT_FALSE(qvn::IsPlaceholderDiskSerial(serial));
        std::wstring source = information.VolumeSerialText();
        if (!serial.empty()) {
            source.assign(serial.size() + 1, L'\0');
            const int length = MultiByteToWideChar(CP_ACP, 0, serial.data(), static_cast<int>(serial.size()),
                                                   source.data(), static_cast<int>(source.size()));
            source.resize(static_cast<std::size_t>(length));
        }
        EXPECT_EQ(identifier, qvn::MachineIdentifier(source));
        fromDiskCount += static_cast<int>(fromDisk);
    }
    EXPECT_GT(fromDiskCount, 0);
}

}  // namespace
