/*
 * Checks the registry text helpers as pure functions: root names parse without regard to case from
 * a short or a long spelling, and any other text falls back to the local machine. Subkey paths
 * expand into every prefix from the root down. Registry string and multi-string data convert to
 * and from editable text. The multi-string cases pin the round trip: text split on newlines
 * becomes NUL-terminated strings with a closing empty string, and reading stops at the first empty
 * string, so empty lines are dropped on writing.
 */
#include "qvn/core/registry_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvn {
namespace {

using namespace std::string_literals;

TEST(RegistryTextTest, RootNames) {
    struct Case {
        const wchar_t* name;
        RegistryRoot root;
    } cases[] = {
        {L"HLM", RegistryRoot::kLocalMachine},
        {L"hlm", RegistryRoot::kLocalMachine},
        {L"HKEY_LOCAL_MACHINE", RegistryRoot::kLocalMachine},
        {L"HCR", RegistryRoot::kClassesRoot},
        {L"hkey_classes_root", RegistryRoot::kClassesRoot},
        {L"HCC", RegistryRoot::kCurrentConfig},
        {L"HKEY_CURRENT_CONFIG", RegistryRoot::kCurrentConfig},
        {L"hcu", RegistryRoot::kCurrentUser},
        {L"HKEY_CURRENT_USER", RegistryRoot::kCurrentUser},
        {L"Hu", RegistryRoot::kUsers},
        {L"HKEY_USERS", RegistryRoot::kUsers},
        // Anything else is the local machine, including the customary "HKCU" spelling.
        {L"", RegistryRoot::kLocalMachine},
        {L"HKCU", RegistryRoot::kLocalMachine},
        {L"HCU ", RegistryRoot::kLocalMachine},
        {L"HKEY_USER", RegistryRoot::kLocalMachine},
    };
    for (const Case& c : cases) {
        // The streamed length names the failing case without printing wide text; the empty and
        // trailing-space names differ only in their size.
        EXPECT_EQ(RegistryRootFromName(c.name), c.root) << std::wstring(c.name).size();
    }
    EXPECT_EQ(RegistryRootName(RegistryRoot::kCurrentUser, RootNameForm::kShort), L"HCU");
    EXPECT_EQ(RegistryRootName(RegistryRoot::kCurrentUser, RootNameForm::kLong), L"HKEY_CURRENT_USER");
    // A name round-trips through both forms.
    for (const auto root : {RegistryRoot::kClassesRoot, RegistryRoot::kLocalMachine,
                            RegistryRoot::kCurrentConfig, RegistryRoot::kCurrentUser, RegistryRoot::kUsers}) {
        // Both forms of every root must parse back to that root, so a name added to one form but
        // not to the parser shows up here.
        EXPECT_EQ(RegistryRootFromName(RegistryRootName(root, RootNameForm::kShort)), root);
        EXPECT_EQ(RegistryRootFromName(RegistryRootName(root, RootNameForm::kLong)), root);
    }
}

TEST(RegistryTextTest, SubKeyPathsFromTheRootDown) {
    EXPECT_EQ(SubKeyPathsFromRoot(L"A\\B\\C"), (std::vector<std::wstring>{L"A", L"A\\B", L"A\\B\\C"}));
    // Leading, trailing and doubled backslashes produce no empty components, so this path yields
    // only the two prefixes "A" and "A\B".
    EXPECT_EQ(SubKeyPathsFromRoot(L"\\A\\\\B\\"), (std::vector<std::wstring>{L"A", L"A\\B"}));
    EXPECT_EQ(SubKeyPathsFromRoot(L"Single"), (std::vector<std::wstring>{L"Single"}));
    EXPECT_TRUE(SubKeyPathsFromRoot(L"").empty());
    EXPECT_TRUE(SubKeyPathsFromRoot(L"\\\\").empty());
    // An empty parent is joined without a separator, so a name at the top level gets no leading
    // backslash.
    EXPECT_EQ(JoinSubKey(L"", L"Name"), L"Name");
    EXPECT_EQ(JoinSubKey(L"A\\B", L"Name"), L"A\\B\\Name");
}

TEST(RegistryTextTest, StringData) {
    EXPECT_EQ(StringDataToText(L"abc\0"s), L"abc");
    EXPECT_EQ(StringDataToText(L"abc"s), L"abc");  // no terminator
    // Text ends at the first NUL, so whatever follows it in the data is ignored.
    EXPECT_EQ(StringDataToText(L"ab\0junk\0"s), L"ab");
}

TEST(RegistryTextTest, MultiStringDataToText) {
    struct Case {
        std::wstring data;
        std::wstring text;
    } cases[] = {
        {L"first\0second\0\0"s, L"first\nsecond"},
        {L"only\0\0"s, L"only"},
        {L"first\0second\0"s, L"first\nsecond"},  // missing closing NUL
        {L"first\0second"s, L"first\nsecond"},    // no terminator at all
        {L"a\0\0b\0\0"s, L"a"},                   // the list ends at its first empty string
        {L"\0\0"s, L""},
        {L""s, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(MultiStringDataToText(c.data), c.text) << c.data.size();
}

TEST(RegistryTextTest, TextToMultiStringData) {
    struct Case {
        std::wstring text;
        std::wstring data;
    } cases[] = {
        {L"first\nsecond", L"first\0second\0\0"s},
        {L"only", L"only\0\0"s},
        {L"", L"\0\0"s},
        {L"a\n\nb\n", L"a\0b\0\0"s},  // empty strings would cut the list short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextToMultiStringData(c.text), c.data) << c.text.size();
        // The round trip gives back the text except where it held empty lines: "a\n\nb\n" returns
        // as "a\nb", because the writer drops empty strings.
        EXPECT_EQ(MultiStringDataToText(TextToMultiStringData(c.text)),
                  c.text == L"a\n\nb\n" ? L"a\nb" : c.text);
    }
}

}  // namespace
}  // namespace qvn
