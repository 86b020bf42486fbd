// The server operation's command-line reading and the flat scan of the management server's answer.
#include "qvn/core/agent_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// One row of the table: a command line, then what ParseServerSettings must give for it. An invalid
// remainder must leave the address empty and both ports zero, even when the server switch was
// seen.
struct ServerCase {
    const wchar_t* commandLine;
    bool server;
    bool userName;
    bool valid;
    const wchar_t* address;
    std::uint32_t serverPort;
    std::uint32_t agentPort;
};

// The rows require the remainder to be exactly address, server port and agent port separated by
// colons. The address must not be empty and the ports must be numbers that fit. Quotes and
// trailing blanks go. A line without "/server" can still be valid, as the second row shows.
TEST(ServerSettingsTest, TheSwitchesComeOutAndTheRestIsAddressAndPorts) {
    const ServerCase cases[] = {
        {L"/server 10.0.0.5:8080:9090", true, false, true, L"10.0.0.5", 8080, 9090},
        {L"/install /verysilent \"qsm.example:443:4433\" ", false, false, true, L"qsm.example", 443, 4433},
        {L"/S /server /setusername qsm:1:2", true, true, true, L"qsm", 1, 2},
        // The switches are taken out wherever they are, also inside the text.
        {L"qsm/server:80:81", true, false, true, L"qsm", 80, 81},
        // Letter case counts: "/SERVER" is not "/server", but it holds "/S", which goes.
        {L"/SERVER qsm:80:81", false, false, true, L"ERVER qsm", 80, 81},
        {L"/setusername", false, true, false, L"", 0, 0},
        {L"/server", true, false, false, L"", 0, 0},
        {L"/server qsm", true, false, false, L"", 0, 0},
        {L"/server qsm:80", true, false, false, L"", 0, 0},
        {L"/server qsm:80:81:82", true, false, false, L"", 0, 0},
        {L"/server :80:81", true, false, false, L"", 0, 0},
        {L"/server qsm:eighty:81", true, false, false, L"", 0, 0},
        {L"/server qsm:80:-1", true, false, false, L"", 0, 0},
        {L"/server qsm:80:99999999999", true, false, false, L"", 0, 0},
    };
    for (const ServerCase& c : cases) {
        // Each row's command line is printed with any failure, so the failing row is named.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.commandLine)));
        const qvn::ServerSettings settings = qvn::ParseServerSettings(c.commandLine);
        EXPECT_EQ(settings.hasServerSwitch, c.server);
        EXPECT_EQ(settings.hasUserNameSwitch, c.userName);
        EXPECT_EQ(settings.valid, c.valid);
        EXPECT_EQ(settings.address, c.address);
        EXPECT_EQ(settings.serverPort, c.serverPort);
        EXPECT_EQ(settings.agentPort, c.agentPort);
    }
}

// Values are trimmed (" 3 " gives "3") and an all-blank value gives no entry, which is why
// department_2 is missing. Entities are kept as written, not decoded.
TEST(ScanElementsTest, PairsOfOpeningAndClosingTags) {
    std::map<std::wstring, std::wstring> elements;
    EXPECT_TRUE(qvn::ScanElements(
        L"<department_step_count> 3 </department_step_count>\r\n<department_1>Sales</department_1>"
        L"<department_2>  </department_2><department_3>Research &amp; Development</department_3>",
        elements));
    EXPECT_THAT(elements,
                UnorderedElementsAre(Pair(L"department_step_count", L"3"), Pair(L"department_1", L"Sales"),
                                     Pair(L"department_3", L"Research &amp; Development")));
}

// "<root>" is still open when "<department_1>" opens, so only the inner tag pairs with a closing
// tag. Neither root nor the xml declaration gives an entry.
TEST(ScanElementsTest, AnInnerOpeningTagReplacesTheOuterOne) {
    std::map<std::wstring, std::wstring> elements;
    EXPECT_TRUE(qvn::ScanElements(L"<?xml version=\"1.0\"?><root><department_1>Sales</department_1></root>",
                                  elements));
    EXPECT_THAT(elements, UnorderedElementsAre(Pair(L"department_1", L"Sales")));
}

// Every text here must give false and an empty map. This includes texts that hold "<a>1</a>" after
// a stray closing tag or ">".
TEST(ScanElementsTest, TextWithoutPairs) {
    const std::vector<std::wstring> texts = {
        L"", L"no tags at all", L"</closing first><a>1</a>", L"<open only>", L"> <a>1</a>", L"<a></a>"};
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        // The stale entry shows that ScanElements clears its output even when it finds nothing.
        std::map<std::wstring, std::wstring> elements{{L"stale", L"value"}};
        EXPECT_FALSE(qvn::ScanElements(text, elements));
        EXPECT_THAT(elements, IsEmpty());
    }
}

}  // namespace
