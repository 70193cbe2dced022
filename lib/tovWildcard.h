// The library's own wildcard matcher, so that every platform applies a scan pattern alike:
// "*" any run of characters, "?" exactly one character, every other character itself, against
// the whole name. Characters are UTF-8 sequences; bytes that form no sequence count one each.
// The comparison is exact: a platform whose file names ignore case folds both texts first.
#ifndef TOV_TOVWILDCARD_H
#define TOV_TOVWILDCARD_H

#include <string_view>

namespace TOV {

bool MatchesWildcard(std::string_view strName, std::string_view strPattern);

} // namespace TOV

#endif
