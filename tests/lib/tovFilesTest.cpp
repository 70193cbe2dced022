// The platform layer's listing of a scan's candidates applies the library's own wildcard rules
// on every platform: "[", "]" and "\" are characters of a name, "?" is one character.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tovPlatform.h"
#include "tovScratchFolder.h"

namespace {

// Names every platform can hold: neither "\" (a separator on Windows) nor "?".
const char* const g_aszFiles[] = {"ax", "bx", "abx", "[ab]x", "a]x", "[a]x"};

struct tvsListCase {
    const char* pszName;
    const char* pszPattern;
    std::vector<std::string> vecExpected; // in ascending byte order
};

// The comments say what a shell's glob (fnmatch) would have listed instead.
const tvsListCase g_aListCases[] = {
    {"BracketsAreCharacters", "[ab]x", {"[ab]x"}},       // ax, bx
    {"ClosingBracketAlone", "a]x", {"a]x"}},             // the same
    {"OpeningBracketAndStar", "[*", {"[a]x", "[ab]x"}},  // the same
    {"QuestionMarkIsOneCharacter", "?x", {"ax", "bx"}},  // the same
    {"QuestionMarkInsideBrackets", "[?]x", {"[a]x"}},    // none: a set of one "?"
    {"BackslashIsACharacter", "a\\x", {}},               // ax: "\x" stands for x
    {"BackslashBeforeABracket", "\\[ab]x", {}},          // [ab]x: "\[" stands for [
    {"BracketsAroundAStar", "[a*]x", {"[a]x", "[ab]x"}}, // ax: a set of a and *
    {"EveryName", "*", {"[a]x", "[ab]x", "a]x", "abx", "ax", "bx"}},
};

// Named in test lists and failures by its name, not by its bytes.
void PrintTo(const tvsListCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}

class tovFilesTest : public ::testing::TestWithParam<tvsListCase> {};

TEST_P(tovFilesTest, ListsTheNamesThePatternMatches)
{
    const tvsListCase& c = GetParam();
    const TOV::Test::tvcScratchFolder folder("tovFilesTest");
    ASSERT_FALSE(folder.Path().empty());
    for (const char* pszFile : g_aszFiles)
        ASSERT_FALSE(folder.Write(pszFile, "").empty()) << pszFile;
    EXPECT_EQ(TOV::Platform::ListMatchingNames(folder.Path().u8string(), c.pszPattern), c.vecExpected)
        << "pattern " << c.pszPattern;
}

INSTANTIATE_TEST_SUITE_P(Patterns, tovFilesTest, ::testing::ValuesIn(g_aListCases),
                         [](const ::testing::TestParamInfo<tvsListCase>& info) {
                             return info.param.pszName;
                         });

} // namespace
