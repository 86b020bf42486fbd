/*
 * Runs the qvtool scriptmap command in-process through Run with string streams in place of the
 * console. build turns a sectioned key = value source file into a binary map. dump prints section,
 * key and value separated by tabs: with names when --scd gives the source, and with name hashes
 * otherwise. dump --pid fetches the map through the Machine hook instead of a file. The fixture
 * gives every test its own temporary folder and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvn/core/script_map.h"
#include "qvn/core/text_encoding.h"
#include "tools/qvtool/commands.h"

namespace qvtool {
namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Standard input stays empty, and a default Machine has no hooks, so the Windows-only options have
// nothing to call.
Outcome RunTool(const std::vector<std::wstring>& args, const Machine& machine = {}) {
    std::istringstream in;
    std::ostringstream out, err;
    const int status = Run(args, in, out, err, machine);
    return {status, out.str(), err.str()};
}

class ScriptMapCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random seed and the test name keep folders of parallel runs and of different tests
        // apart.
        folder_ = std::filesystem::temp_directory_path() /
                  ("qvtool_scriptmap_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::wstring Write(const std::string& name, const std::string& content) {
        const std::filesystem::path path = folder_ / name;
        // Binary mode keeps each "\n" a single byte, so bytes and line numbers stay as written.
        // The temporary stream closes at the end of the statement, before the tool reads the file.
        std::ofstream(path, std::ios::binary) << content;
        return path.wstring();
    }
    std::wstring PathOf(const std::string& name) const { return (folder_ / name).wstring(); }

    std::filesystem::path folder_;
};

// The literal is split right after \x89 because a hex escape swallows every hex digit that
// follows, and "d" is one. EMPTY checks that an empty value is dumped as a tab followed by a
// newline.
constexpr const char kSource[] =
    "[AgentSrv]\n"
    "AGENT_SERVICE_NAME = QvAgent\n"
    "[CommonData]\n"
    "PRODUCT_NAME = Qelvo \xC3\x89"
    "dition\n"
    "EMPTY =\n";

TEST_F(ScriptMapCommandTest, BuildThenDumpGivesBackTheValues) {
    const std::wstring source = Write("script.scd", kSource);
    const std::wstring map = PathOf("script.map");
    const Outcome built = RunTool({L"scriptmap", L"build", source, L"--out", map});
    ASSERT_EQ(built.status, kExitOk) << built.err;

    const Outcome named = RunTool({L"scriptmap", L"dump", map, L"--scd", source});
    EXPECT_EQ(named.status, kExitOk) << named.err;
    EXPECT_EQ(named.out,
              "AgentSrv\tAGENT_SERVICE_NAME\tQvAgent\n"
              "CommonData\tPRODUCT_NAME\tQelvo \xC3\x89"
              "dition\n"
              "CommonData\tEMPTY\t\n");

    // Without the source, each name is printed as ScriptNameHash of its lower-cased text in eight
    // upper-case hex digits. Only the first output line is compared.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%08X\t%08X\tQvAgent\n", qvn::ScriptNameHash(L"agentsrv"),
                  qvn::ScriptNameHash(L"agent_service_name"));
    const Outcome hashed = RunTool({L"scriptmap", L"dump", map});
    EXPECT_EQ(hashed.status, kExitOk);
    EXPECT_EQ(hashed.out.substr(0, hashed.out.find('\n') + 1), expected);
}

TEST_F(ScriptMapCommandTest, DumpByProcessGoesThroughTheMachine) {
    // static lets the capture-less lambda reach the map, and it must outlive this statement
    // because the hook returns it later. Any other pid gets nullopt, which the tool reports as
    // kExitFailed.
    static qvn::Bytes published;
    published = qvn::BuildScriptMap({{L"S", {{L"K", L"line\tone\nback\\slash"}}}});
    Machine machine;
    machine.readScriptMap = [](unsigned long pid) -> std::optional<std::vector<unsigned char>> {
        if (pid != 4242) return std::nullopt;
        return published;
    };
    const Outcome found = RunTool({L"scriptmap", L"dump", L"--pid", L"4242"}, machine);
    EXPECT_EQ(found.status, kExitOk);
    // Tab, newline and backslash inside a value are escaped as \t, \n and \\, so each entry stays
    // on one tab-separated line.
    EXPECT_NE(found.out.find("\tline\\tone\\nback\\\\slash\n"), std::string::npos) << found.out;
    EXPECT_EQ(RunTool({L"scriptmap", L"dump", L"--pid", L"17"}, machine).status, kExitFailed);
    // Without the Windows hook the option cannot work.
    EXPECT_EQ(RunTool({L"scriptmap", L"dump", L"--pid", L"4242"}).status, kExitUsage);
}

TEST_F(ScriptMapCommandTest, ErrorsAreReported) {
    const std::wstring bad = Write("bad.scd", "[S]\nK = v\nnot a pair\n");
    const Outcome badSource = RunTool({L"scriptmap", L"build", bad, L"--out", PathOf("bad.map")});
    EXPECT_EQ(badSource.status, kExitFailed);
    EXPECT_NE(badSource.err.find("bad.scd:3:"), std::string::npos) << badSource.err;
    EXPECT_FALSE(std::filesystem::exists(PathOf("bad.map")));

    // A value that does not decipher is reported; the others are still printed.
    qvn::Bytes map = qvn::BuildScriptMap({{L"S", {{L"A", L"x"}, {L"B", L"y"}}}});
    map[28] = 0;  // the tail-length byte of the first value
    const Outcome broken =
        RunTool({L"scriptmap", L"dump", Write("broken.map", std::string(map.begin(), map.end()))});
    EXPECT_EQ(broken.status, kExitFailed);
    EXPECT_NE(broken.out.find("\ty\n"), std::string::npos);
    EXPECT_EQ(broken.out.find("\tx\n"), std::string::npos);

    // Each of these is malformed use: a missing or unknown subcommand, build without a source or
    // without --out, dump with neither a map nor a pid, or with both, a pid that is not all digits
    // or is out of range, and --scd without a file.
    const std::vector<std::vector<std::wstring>> usage = {
        {L"scriptmap"},
        {L"scriptmap", L"shuffle"},
        {L"scriptmap", L"build", bad},
        {L"scriptmap", L"build", L"--out", PathOf("x.map")},
        {L"scriptmap", L"dump"},
        {L"scriptmap", L"dump", PathOf("a.map"), L"--pid", L"1"},
        {L"scriptmap", L"dump", L"--pid", L"12x"},
        {L"scriptmap", L"dump", L"--pid", L"99999999999"},
        {L"scriptmap", L"dump", PathOf("a.map"), L"--scd"},
    };
    for (const auto& args : usage) {
        EXPECT_EQ(RunTool(args).status, kExitUsage) << qvn::WideToUtf8(args.back());
    }
    // A well-formed command whose file is absent is a failure, not a usage error.
    EXPECT_EQ(RunTool({L"scriptmap", L"dump", PathOf("missing.map")}).status, kExitFailed);
}

}  // namespace
}  // namespace qvtool
