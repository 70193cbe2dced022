// The wildcard matcher: a linear scan that remembers the last "*" and retries from there, so a
// pattern with many stars never takes exponential time.
#include "tovWildcard.h"

#include <cstddef>

namespace TOV {

namespace {

// The length of the character that starts at str[i]: a whole UTF-8 sequence, or one byte when
// the bytes there form none.
std::size_t CharLength(std::string_view str, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(str[i]);
    std::size_t n = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        n = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        n = 4;
    if (n == 1 || i + n > str.size())
        return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(str[i + k]) & 0xC0) != 0x80)
            return 1;
    }
    return n;
}

} // namespace

bool MatchesWildcard(std::string_view strName, std::string_view strPattern)
{
    std::size_t iName = 0, iPattern = 0;
    // Where the last "*" stood in the pattern, and where in the name its run now ends.
    std::size_t iStar = std::string_view::npos, iStarName = 0;
    while (iName < strName.size()) {
        if (iPattern < strPattern.size() && strPattern[iPattern] == '*') {
            iStar = iPattern++;
            iStarName = iName;
            continue;
        }
        if (iPattern < strPattern.size()) {
            if (strPattern[iPattern] == '?') {
                iName += CharLength(strName, iName);
                ++iPattern;
                continue;
            }
            if (strPattern[iPattern] == strName[iName]) {
                ++iName;
                ++iPattern;
                continue;
            }
        }
        if (iStar == std::string_view::npos)
            return false;
        // Let the last star take one more character and try the rest again.
        iStarName += CharLength(strName, iStarName);
        iName = iStarName;
        iPattern = iStar + 1;
    }
    while (iPattern < strPattern.size() && strPattern[iPattern] == '*')
        ++iPattern;
    return iPattern == strPattern.size();
}

} // namespace TOV
