// The names of an enumeration's values in one list, indexed by value, so that every "value in
// words" function reads the same way and a value without a name gets the caller's fallback.
// Private to the library.
#ifndef TOV_TOVNAMEDVALUES_H
#define TOV_TOVNAMEDVALUES_H

#include <cstddef>
#include <cstdint>

namespace TOV {

// names[llValue], or pszOther for a value past the list (or below 0).
template <std::size_t N>
constexpr const char* NameOf(const char* const (&names)[N], std::int64_t llValue, const char* pszOther)
{
    return llValue >= 0 && static_cast<std::uint64_t>(llValue) < N ? names[llValue] : pszOther;
}

} // namespace TOV

#endif
