// The library's wildcard matcher: whole-name matching, stars, one-character marks on UTF-8
// text, and patterns that would take exponential time with plain backtracking.
#include <string>

#include <gtest/gtest.h>

#include "tovWildcard.h"

namespace {

struct tvsMatchCase {
    const char* pszName;
    const char* pszPattern;
    bool bMatches;
};

const tvsMatchCase g_aMatchCases[] = {
    {"plFlip.dll", "*.dll", true},
    {"x.dllold", "*.dll", false}, // the whole name, never a prefix
    {"c.dll~", "*.dll", false},
    {".dll", "*.dll", true},
    {"a.dll.dll", "*.dll", true},
    {"plFlip.so", "*.so*", true},
    {"plFlip.so.1", "*.so*", true},
    {"X.DLL", "*.dll", false}, // exact: a platform folds case itself
    {"abc", "a?c", true},
    {"ac", "a?c", false},
    {"abbc", "a?c", false},
    {"\u00E4bc", "?bc", true}, // one two-byte character
    {"\u20ACx", "?x", true},   // one three-byte character
    {"\U0001F600", "?", true}, // one four-byte character
    {"\u00E4", "??", false},   // is one character, not two bytes
    {"\xFF\xFE", "??", true},  // bytes that form no sequence count one each
    {"", "*", true},
    {"", "", true},
    {"a", "", false},
    {"", "?", false},
    {"abc", "***", true},
    {"abc", "a*b*c*", true},
    {"abcd", "a*c", false},
    {"mississippi", "m*iss*ppi", true},
    {"mississippi", "m*iss*ppx", false},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*a*a*a*a*b", false},
    {"[x].dll", "[x].dll", true}, // brackets are ordinary characters
    {"x.dll", "[x].dll", false},
};

TEST(tovWildcardTest, MatchesTheWholeNameWithStarsAndMarks)
{
    for (const tvsMatchCase& row : g_aMatchCases) {
        EXPECT_EQ(TOV::MatchesWildcard(row.pszName, row.pszPattern), row.bMatches)
            << "name \"" << row.pszName << "\", pattern \"" << row.pszPattern << "\"";
    }
}

} // namespace
