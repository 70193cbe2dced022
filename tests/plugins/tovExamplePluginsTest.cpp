// The seven example plug-ins driven through the server: their records, the text transforms'
// byte rules and pauses, the greeters' console lines and the published argument descriptions.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginServer.h>

#include "tovTestSupport.h"

using TOV::Test::tvcStreamCapture;

namespace {

// All seven modules must report this homepage and the e-mail address below, since the record test
// compares every row with the same two constants. A module with its own address would need a
// column in tvsRecordCase instead.
constexpr char kHomepage[] = "https://tarsel.example/tov";
constexpr char kEmail[] = "tov@tarsel.example";

// ---------------------------------------------------------------------------------------------
// Records

struct tvsRecordCase {
    const char* pszPath;
    const char* pszName;
    const char* pszDescription;
    const char* pszInfo;
    // Not unique among the rows: the four text plug-ins share one value, and plGreeter shares
    // another with plArgList. Nothing may use it as a key for a single module.
    const char* pszUUID;
    std::int32_t alArgCounts[3]; // tovInitialize, tovRun, tovShutdown after one fetch
};

// Each pszName serves twice, as the expected record name and as the suffix of the generated test
// name, so it must be unique here and hold only letters, digits and underscores. plArgList is the
// one row that expects argument descriptions.
const tvsRecordCase g_aRecordCases[] = {
    {TOV_PATH_plDowncase,
     "plDowncase",
     "Lowercases a string.",
     "Simple test plugin! :-)",
     "TextExampleAPI",
     {0, 0, 0}},
    {TOV_PATH_plUpcase,
     "plUpcase",
     "Uppercases a string.",
     "Simple test plugin! :-)",
     "TextExampleAPI",
     {0, 0, 0}},
    {TOV_PATH_plFlip,
     "plFlip",
     "Plugin for reversing a string.",
     "Simple test plugin! :-)",
     "TextExampleAPI",
     {0, 0, 0}},
    {TOV_PATH_plFlipSlow,
     "plFlipSlow",
     "Plugin for slowly reversing a string.",
     "Sleeps a while after reversing a char.",
     "TextExampleAPI",
     {0, 0, 0}},
    {TOV_PATH_plGreeter,
     "plGreeter",
     "Hello world, our first plugin!",
     "Simple test plugin! :-)",
     "ConsoleExampleAPI",
     {0, 0, 0}},
    {TOV_PATH_plGreeterNoMacros,
     "plGreeterNoMacros",
     "Hello world, our first plugin!",
     "Simple test plugin! :-)",
     "ConsoleExampleAPINoMacros",
     {0, 0, 0}},
    {TOV_PATH_plArgList,
     "plArgList",
     "Argument infos!",
     "Simple test plugin! :-)",
     "ConsoleExampleAPI",
     {2, 1, 1}},
};

// GoogleTest finds this overload through the namespace of the row type, so it has to stay beside
// the struct. Without it a failing case would be shown as the raw bytes of the struct, mostly
// pointer values.
void PrintTo(const tvsRecordCase& row, std::ostream* pStream)
{
    *pStream << row.pszName;
}

class ExampleRecordTest : public ::testing::TestWithParam<tvsRecordCase> {};

TEST_P(ExampleRecordTest, RecordHoldsTheModulesValues)
{
    const tvsRecordCase& row = GetParam();
    TOV::tvcPluginServer server;
    // Fatal on failure, because the lines below read entry 0 and a failed load gives them no
    // record to check. The server is new for each row, so the module under test is the one at
    // index 0.
    ASSERT_EQ(server.LoadPlugin(row.pszPath, nullptr), TOV::tvrReady);
    // Fetched exactly once, because plArgList appends its descriptions at each fetch. A second
    // GetPluginInfo before the count checks would turn its expected 2, 1, 1 into 4, 2, 2.
    TOV::tvcPluginInfo info = server.GetPluginInfo(0);
    EXPECT_EQ(info.GetName(), row.pszName);
    EXPECT_EQ(info.GetVendor(), "Tarsel");
    EXPECT_EQ(info.GetDescription(), row.pszDescription);
    EXPECT_EQ(info.GetInfo(), row.pszInfo);
    EXPECT_EQ(info.GetHomepage(), kHomepage);
    EXPECT_EQ(info.GetEmail(), kEmail);
    EXPECT_EQ(info.GetUUID(), row.pszUUID);
    EXPECT_EQ(info.GetMajorVersion(), 1);
    EXPECT_EQ(info.GetMinorVersion(), 0);
    EXPECT_EQ(info.GetBuildVersion(), 1);
    EXPECT_TRUE(info.HasPublicArgs());
    EXPECT_EQ(info.GetArgCount(TOV::tvfInitialize), row.alArgCounts[0]);
    EXPECT_EQ(info.GetArgCount(TOV::tvfRun), row.alArgCounts[1]);
    EXPECT_EQ(info.GetArgCount(TOV::tvfShutdown), row.alArgCounts[2]);
    EXPECT_TRUE(server.UnloadPlugin(0, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRecordTest, ::testing::ValuesIn(g_aRecordCases),
                         [](const ::testing::TestParamInfo<tvsRecordCase>& info) {
                             return info.param.pszName;
                         });

// ---------------------------------------------------------------------------------------------
// Text transforms

// The four text plug-ins, loaded once for all transform cases.
class TextPluginTest : public ::testing::Test {
protected:
    // Load results are not looked at here. A module that fails to load leaves its name out of
    // s_mapIndex, and SetUp then reports it for each test.
    static void SetUpTestSuite()
    {
        s_pServer = new TOV::tvcPluginServer;
        for (const char* pszPath :
             {TOV_PATH_plDowncase, TOV_PATH_plUpcase, TOV_PATH_plFlip, TOV_PATH_plFlipSlow})
            s_pServer->LoadPlugin(pszPath, nullptr);
        // The index is stored under the name the server reports and not under the position in the
        // load list, so a test cannot end up with the wrong plug-in when an earlier load fails.
        for (std::int32_t i = 0; i < s_pServer->GetLoadedPlugins(); ++i)
            s_mapIndex[s_pServer->GetPluginInfo(i).GetName()] = i;
    }
    static void TearDownTestSuite()
    {
        // GoogleTest runs this pair of functions once for TextPluginTest's own suite and again for
        // the TransformTest suite that inherits them. Both the pointer and the map therefore go
        // back to empty, so that the next suite does not find indexes into a deleted server.
        delete s_pServer;
        s_pServer = nullptr;
        s_mapIndex.clear();
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so IndexOf is not reached with
    // a name missing. Two modules that reported the same name would also fail here, since the map
    // would hold only three entries.
    void SetUp() override { ASSERT_EQ(s_mapIndex.size(), 4u) << "a text plug-in did not load"; }

    // at() throws for an unknown name. The map's operator[] would insert index 0 instead and
    // quietly run whichever plug-in is first.
    static std::int32_t IndexOf(const std::string& strName) { return s_mapIndex.at(strName); }

    static TOV::tvcPluginServer* s_pServer;
    static std::map<std::string, std::int32_t> s_mapIndex;
};

TOV::tvcPluginServer* TextPluginTest::s_pServer = nullptr;
std::map<std::string, std::int32_t> TextPluginTest::s_mapIndex;

struct tvsTransformCase {
    const char* pszLabel;
    const char* pszPlugin;
    std::string strInput;
    std::string strExpected; // always as long as the input
    int nPauses;             // plFlipSlow's 100 ms pauses; none for the others
};

// Gives 255 bytes in which byte value c sits at position c - 1, so 'A' (65) is at 64. Zero is left
// out because the plug-ins receive bare pointers without a length, and a zero would end the text
// early.
std::string EveryNonZeroByte()
{
    std::string str;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int c = 1; c < 256; ++c)
        str += static_cast<char>(c);
    return str;
}

// Every byte stays as it is except those in [cFrom, cFrom + 25], which move by iShift.
std::string ShiftRange(std::string str, char cFrom, int iShift)
{
    // With 'A' and 32, 'Z' (90) becomes 'z' (122) while '[' (91) is past the range and stays.
    // Bytes from 0x80 up stay too: where char is signed they are negative and fail the first
    // comparison, elsewhere they fail the second.
    for (char& c : str) {
        if (c >= cFrom && c <= cFrom + 25)
            c = static_cast<char>(c + iShift);
    }
    return str;
}

// A plain mirror that knows nothing of the carriage return rules of plFlip, so it gives the right
// expectation only for inputs without byte 13.
std::string Reversed(std::string str)
{
    return std::string(str.rbegin(), str.rend());
}

// Has to be defined before the table below. Initialisers within one source file run from top to
// bottom, and the rows copy this string while the table is being built.
const std::string g_strHighBytes = "\x80\x81\xC4\xD6\xDC\xE4\xF6\xFC\xFE\xFF";

// The flip rows fix how a carriage return is treated: it takes the next byte with it, and the two
// come out as CR LF in that order. So "ab\r\ncd" gives "dc\r\nba", and in "a\rxb" the x is
// replaced by a line feed, giving "b\r\na". The slow rows expect one pause per ordinary byte and
// none for a carriage return or its pair: "a\r\nb" has two.
const tvsTransformCase g_aTransformCases[] = {
    {"DowncaseMixed", "plDowncase", "AbC xYz 0189 !?;~", "abc xyz 0189 !?;~", 0},
    {"DowncaseCapitalsOnly", "plDowncase", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", 0},
    {"DowncaseHighBytesUnchanged", "plDowncase", g_strHighBytes, g_strHighBytes, 0},
    {"DowncaseEveryByte", "plDowncase", EveryNonZeroByte(), ShiftRange(EveryNonZeroByte(), 'A', 32), 0},
    {"DowncaseEmpty", "plDowncase", "", "", 0},
    {"UpcaseMixed", "plUpcase", "AbC xYz 0189 !?;~", "ABC XYZ 0189 !?;~", 0},
    {"UpcaseSmallLettersOnly", "plUpcase", "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0},
    {"UpcaseHighBytesUnchanged", "plUpcase", g_strHighBytes, g_strHighBytes, 0},
    {"UpcaseEveryByte", "plUpcase", EveryNonZeroByte(), ShiftRange(EveryNonZeroByte(), 'a', -32), 0},
    {"UpcaseCrLfKept", "plUpcase", "a\r\nb", "A\r\nB", 0},
    {"FlipThree", "plFlip", "abc", "cba", 0},
    {"FlipOne", "plFlip", "x", "x", 0},
    {"FlipEmpty", "plFlip", "", "", 0},
    {"FlipCrLfInside", "plFlip", "ab\r\ncd", "dc\r\nba", 0},
    {"FlipCrLfAlone", "plFlip", "\r\n", "\r\n", 0},
    {"FlipTwoLineBreaks", "plFlip", "a\r\n\r\nb", "b\r\n\r\na", 0},
    {"FlipCrWithOtherByteBecomesCrLf", "plFlip", "a\rxb", "b\r\na", 0},
    {"FlipLoneLfIsOrdinary", "plFlip", "a\nb", "b\na", 0},
    {"FlipHighBytes", "plFlip", g_strHighBytes, Reversed(g_strHighBytes), 0},
    // Byte 13, the carriage return, sits at position 12.
    {"FlipEveryByteButCr", "plFlip", EveryNonZeroByte().erase(12, 1),
     Reversed(EveryNonZeroByte().erase(12, 1)), 0},
    // A carriage return as the last byte has no room for its pair: it stays where it mirrors.
    {"FlipTrailingCr", "plFlip", "ab\r", "\rba", 0},
    {"FlipCrOnly", "plFlip", "\r", "\r", 0},
    {"FlipTrailingCrAfterPair", "plFlip", "\r\na\r", "\ra\r\n", 0},
    {"FlipSlowThree", "plFlipSlow", "abc", "cba", 3},
    {"FlipSlowNoPauseForCrLf", "plFlipSlow", "a\r\nb", "b\r\na", 2},
    {"FlipSlowEmpty", "plFlipSlow", "", "", 0},
    {"FlipSlowTrailingCr", "plFlipSlow", "a\r", "\ra", 1},
};

void PrintTo(const tvsTransformCase& row, std::ostream* pStream)
{
    *pStream << row.pszLabel;
}

// TextPluginTest already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base and make the class ambiguous.
class TransformTest : public TextPluginTest, public ::testing::WithParamInterface<tvsTransformCase> {};

TEST_P(TransformTest, WritesExactlyTheResultAndItsZero)
{
    const tvsTransformCase& row = GetParam();
    // Guards the table itself. The buffers are sized from the input, so an expectation of another
    // length could not match whatever the plug-in wrote.
    ASSERT_EQ(row.strExpected.size(), row.strInput.size());
    const std::size_t n = row.strInput.size();
    // Both exactly as large as they must be, so that a sanitizer build sees any stray access.
    std::unique_ptr<char[]> pInput(new char[n + 1]);
    std::memcpy(pInput.get(), row.strInput.c_str(), n + 1);
    std::unique_ptr<char[]> pOutput(new char[n + 1]);
    // The filler is not zero, so a terminator the plug-in forgets to write shows up at pOutput[n].
    // For an empty input that is the only byte checked in the output.
    std::memset(pOutput.get(), 0x5A, n + 1);

    TOV::tvcPluginArgs args;
    args.SetArg(0, pInput.get());
    args.SetArg(1, pOutput.get());
    // Only the run lies between starting and stopping the count, and its results go into locals.
    // The expectations come afterwards, so their own work adds neither time nor pauses to the
    // measurement.
    TOV::Test::StartCountingPauses();
    const auto start = std::chrono::steady_clock::now();
    const bool bResult = s_pServer->RunPlugin(IndexOf(row.pszPlugin), &args);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    long long llLongestPauseNs = 0;
    const int nPauses = TOV::Test::StopCountingPauses(llLongestPauseNs);

    EXPECT_TRUE(bResult);
    EXPECT_EQ(std::string(pOutput.get(), n), row.strExpected);
    EXPECT_EQ(pOutput[n], '\0');
    EXPECT_EQ(std::string(pInput.get(), n + 1), std::string(row.strInput.c_str(), n + 1)) << "input changed";
    // Where pauses cannot be counted, the number and length checks are dropped and the elapsed
    // time below is the remaining evidence.
    if (TOV::Test::PausesAreCounted()) {
        EXPECT_EQ(nPauses, row.nPauses);
        if (row.nPauses > 0) {
            // The product is 100,000,000 ns, or 100 ms. It is an exact match, so a single longer
            // pause in place of several short ones fails.
            EXPECT_EQ(llLongestPauseNs, 100 * 1000 * 1000LL);
        }
    }
    // Only a lower bound, because a busy machine can stretch a sleep but not shorten it. Three
    // pauses must take at least 300 ms.
    if (row.nPauses > 0) {
        EXPECT_GE(elapsed, std::chrono::milliseconds(100) * row.nPauses);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, TransformTest, ::testing::ValuesIn(g_aTransformCases),
                         [](const ::testing::TestParamInfo<tvsTransformCase>& info) {
                             return info.param.pszLabel;
                         });

// Each of the four plug-ins is run with six argument shapes and must return false without touching
// the output. The three-entry shape starts with two usable pointers, which shows that the count
// must be exactly two and not merely at least two.
TEST_F(TextPluginTest, RefusedListsLeaveTheBufferAlone)
{
    char szInput[] = "Text";
    char aOutput[8];
    struct tvsShape {
        const char* pszLabel;
        std::vector<void*> vecEntries;
        // Tells a missing list from an empty one: vecEntries is empty in both shapes, but here
        // RunPlugin gets a null pointer instead of the address of args.
        bool bNullList;
    };
    const tvsShape aShapes[] = {
        {"no list", {}, true},
        {"empty list", {}, false},
        {"input only", {szInput}, false},
        {"three entries", {szInput, aOutput, aOutput}, false},
        {"null input", {nullptr, aOutput}, false},
        {"null output", {szInput, nullptr}, false},
    };
    for (const char* pszPlugin : {"plDowncase", "plUpcase", "plFlip", "plFlipSlow"}) {
        for (const tvsShape& shape : aShapes) {
            SCOPED_TRACE(std::string(pszPlugin) + ", " + shape.pszLabel);
            TOV::tvcPluginArgs args;
            for (void* p : shape.vecEntries)
                args.SetArg(p); // the appending form also stores a null pointer
            // Refilled before every run, so that a stray write by one plug-in is reported under
            // its own trace and not again for those that follow.
            std::memset(aOutput, 'x', sizeof aOutput);
            EXPECT_FALSE(s_pServer->RunPlugin(IndexOf(pszPlugin), shape.bNullList ? nullptr : &args));
            EXPECT_EQ(std::string(aOutput, sizeof aOutput), std::string(sizeof aOutput, 'x'));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Greeters

struct tvsGreeterCase {
    const char* pszName;
    const char* pszPath;
    // The three texts are compared byte for byte with the captured output, so spelling, capitals
    // and the closing line feed have to match what the module prints.
    const char* pszInitialize;
    const char* pszRun;
    const char* pszShutdown;
};

const tvsGreeterCase g_aGreeterCases[] = {
    {"plGreeter", TOV_PATH_plGreeter, "Greeter: Hi there! Here we could initialize something!\n",
     "Greeter: Hi, this is the plugin's run function!\n",
     "Greeter: Bye, bye world, this is the shutdown function.\n"},
    {"plGreeterNoMacros", TOV_PATH_plGreeterNoMacros,
     "GreeterNoMacros: Hi there! Here we could initialize something!\n",
     "GreeterNoMAcros: Hi, this is the plugin's run function!\n",
     "GreeterNoMacros: Bye, bye world, this is the shutdown function.\n"},
};

void PrintTo(const tvsGreeterCase& row, std::ostream* pStream)
{
    *pStream << row.pszName;
}

class GreeterTest : public ::testing::TestWithParam<tvsGreeterCase> {};

TEST_P(GreeterTest, PrintsOneLinePerCallAndAllOfThemByUnloading)
{
    const tvsGreeterCase& row = GetParam();
    // Its address is handed over as an argument, and the zero check at the end shows that no
    // greeter call wrote through it.
    int nValue = 0;
    TOV::tvcPluginArgs argsWithEntries;
    argsWithEntries.SetArg(&nValue);
    argsWithEntries.SetArg(nullptr);

    std::string strPrinted;
    std::int32_t lLoaded = 0;
    bool bFirstRun = false, bSecondRun = false, bUnloaded = false;
    {
        // The block limits how long stdout is diverted. Results are kept in locals and checked
        // after it, since a failure message printed inside would land in the captured text. The
        // server is declared after the capture and so is destroyed first, while the capture is
        // still in place.
        tvcStreamCapture capture(stdout);
        ASSERT_TRUE(capture.IsActive());
        TOV::tvcPluginServer server;
        lLoaded = server.LoadPlugin(row.pszPath, &argsWithEntries);
        bFirstRun = server.RunPlugin(0, nullptr);
        for (int i = 0; i < 3; ++i)
            server.GetPluginInfo(0); // tovGetInfo prints nothing
        bSecondRun = server.RunPlugin(0, &argsWithEntries);
        bUnloaded = server.UnloadPlugin(0, nullptr);
        // Read after UnloadPlugin, because the shutdown line is printed during that call. The
        // expected text is the initialize line, the run line twice and the shutdown line.
        strPrinted = capture.Read();
    }
    EXPECT_EQ(lLoaded, TOV::tvrReady);
    EXPECT_TRUE(bFirstRun);
    EXPECT_TRUE(bSecondRun);
    EXPECT_TRUE(bUnloaded);
    EXPECT_EQ(strPrinted, std::string(row.pszInitialize) + row.pszRun + row.pszRun + row.pszShutdown);
    EXPECT_EQ(nValue, 0);
}

INSTANTIATE_TEST_SUITE_P(Examples, GreeterTest, ::testing::ValuesIn(g_aGreeterCases),
                         [](const ::testing::TestParamInfo<tvsGreeterCase>& info) {
                             return info.param.pszName;
                         });

// ---------------------------------------------------------------------------------------------
// Argument descriptions

TEST(ArgListTest, EveryFetchAppendsTheDescriptionsAndAReloadStartsAfresh)
{
    TOV::tvcPluginServer server;
    // Two entries of one module share its one information object.
    ASSERT_EQ(server.LoadPlugin(TOV_PATH_plArgList, nullptr), TOV::tvrReady);
    ASSERT_EQ(server.LoadPlugin(TOV_PATH_plArgList, nullptr), TOV::tvrReady);

    // The first fetch from the shared object gives 2, 1, 1. Because each fetch appends, the order
    // of the GetPluginInfo calls in this test is part of what it checks, and an extra one would
    // shift all later counts.
    TOV::tvcPluginInfo first = server.GetPluginInfo(0);
    EXPECT_EQ(first.GetArgCount(TOV::tvfInitialize), 2);
    EXPECT_EQ(first.GetArgCount(TOV::tvfRun), 1);
    EXPECT_EQ(first.GetArgCount(TOV::tvfShutdown), 1);
    EXPECT_EQ(first.GetArgName(TOV::tvfInitialize, 0), "szFirstName");
    EXPECT_EQ(first.GetArgDescription(TOV::tvfInitialize, 0), "First name");
    EXPECT_EQ(first.GetArgName(TOV::tvfInitialize, 1), "szLastName");
    EXPECT_EQ(first.GetArgDescription(TOV::tvfInitialize, 1), "Last name");
    EXPECT_EQ(first.GetArgName(TOV::tvfRun, 0), "szTextToPrint");
    EXPECT_EQ(first.GetArgDescription(TOV::tvfRun, 0), "Some nice text to print");
    EXPECT_EQ(first.GetArgName(TOV::tvfShutdown, 0), "szShutdownText");
    EXPECT_EQ(first.GetArgDescription(TOV::tvfShutdown, 0), "That's the folks!");
    // An index past the last description, here 1 of a single entry, gives an empty name.
    EXPECT_EQ(first.GetArgName(TOV::tvfRun, 1), "");

    // Index 1 is a separate server entry but reads the same object, so this second fetch doubles
    // the counts to 4, 2, 2. The repeated descriptions follow the first ones, at indexes 2 and 3
    // for tvfInitialize.
    TOV::tvcPluginInfo second = server.GetPluginInfo(1);
    EXPECT_EQ(second.GetArgCount(TOV::tvfInitialize), 4);
    EXPECT_EQ(second.GetArgCount(TOV::tvfRun), 2);
    EXPECT_EQ(second.GetArgCount(TOV::tvfShutdown), 2);
    EXPECT_EQ(second.GetArgName(TOV::tvfInitialize, 2), "szFirstName");
    EXPECT_EQ(second.GetArgName(TOV::tvfInitialize, 3), "szLastName");
    EXPECT_EQ(second.GetArgName(TOV::tvfRun, 1), "szTextToPrint");
    EXPECT_EQ(second.GetArgDescription(TOV::tvfShutdown, 1), "That's the folks!");

    // The runs and the shutdown read nothing and always succeed.
    EXPECT_TRUE(server.RunPlugin(0, nullptr));
    // Both entries hold the module, so both must be released before it can leave the process. The
    // reload below depends on that: with the old object still alive, a third fetch would give 6,
    // 3, 3.
    server.UnloadAllPlugins(nullptr);
    EXPECT_FALSE(TOV::Test::IsModuleLoaded(TOV_PATH_plArgList)) << "the module stayed in the process";

    ASSERT_EQ(server.LoadPlugin(TOV_PATH_plArgList, nullptr), TOV::tvrReady);
    TOV::tvcPluginInfo reloaded = server.GetPluginInfo(0);
    EXPECT_EQ(reloaded.GetArgCount(TOV::tvfInitialize), 2);
    EXPECT_EQ(reloaded.GetArgCount(TOV::tvfRun), 1);
    EXPECT_EQ(reloaded.GetArgCount(TOV::tvfShutdown), 1);
}

} // namespace
