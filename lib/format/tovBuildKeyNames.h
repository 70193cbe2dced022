// The values of a build key in words, for the rules that name them beside the key's own
// (tvsBuildKey.cpp has the one list of names). Private to the library.
#ifndef TOV_FORMAT_TOVBUILDKEYNAMES_H
#define TOV_FORMAT_TOVBUILDKEYNAMES_H

#include <cstdint>
#include <string>

#include <tov/tvsBuildKey.h>

namespace TOV {

// "libstdc++", "libc++", "an unknown C++ run time (9)".
std::string CxxRunTimeName(std::uint32_t uCxxRunTime);
// "glibc", "msvcrt", "ucrt".
std::string CRunTimeName(std::uint32_t uCRunTime);
// "the new string ABI", "ABI version 1".
std::string StringAbiName(const tvsBuildKey& key);
// "libstdc++'s debug containers (_GLIBCXX_DEBUG)".
std::string DebugName(const tvsBuildKey& key);

} // namespace TOV

#endif
