// Printed names and reasons: what a terminal or a line-based log could act on is written
// visibly, the backslash doubled so that no name reads as another, everything else is left as
// it is.
#include <string>

#include <gtest/gtest.h>

#include <tov/tovEscapedText.h>

namespace {

struct tvsEscapeCase {
    std::string strText;
    std::string strShown;
};

const tvsEscapeCase g_aEscapeCases[] = {
    {"/usr/lib/tov/plFlip.so", "/usr/lib/tov/plFlip.so"},
    {"C:\\plugins\\plFlip.dll", "C:\\\\plugins\\\\plFlip.dll"}, // a backslash doubled
    {"f\\x1b.so", "f\\\\x1b.so"},                               // not the escape of a byte
    {"f\x1b.so", "f\\x1b.so"},
    {"junk\ntov: plForged.so: loaded", "junk\\ntov: plForged.so: loaded"},
    {"a\tb\rc", "a\\tb\\rc"},
    {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
    {std::string("nul\0x", 5), "nul\\x00x"},
    {"del\x7f", "del\\x7f"},
    {"\xff\xfe.so", "\\xff\\xfe.so"},
    {"\xc3\xa4rger \xe2\x82\xac \xf0\x9f\x98\x80",
     "\xc3\xa4rger \xe2\x82\xac \xf0\x9f\x98\x80"}, // UTF-8 stays
    {"\xc2\x9b"
     "31m",
     "\\xc2\\x9b31m"},                            // U+009B, a terminal's one-byte CSI
    {"\xc3", "\\xc3"},                            // a sequence cut short
    {"\xc3(", "\\xc3("},                          // a lead byte without its tail
    {"\xc0\xaf", "\\xc0\\xaf"},                   // an overlong form
    {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
    {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // above U+10FFFF
    {"", ""},
};

TEST(tovEscapedTextTest, WritesControlBytesAndBrokenUtf8Visibly)
{
    for (const tvsEscapeCase& escapeCase : g_aEscapeCases)
        EXPECT_EQ(TOV::EscapedText(escapeCase.strText), escapeCase.strShown) << escapeCase.strShown;
}

} // namespace
