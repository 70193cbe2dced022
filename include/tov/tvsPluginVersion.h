/// \file
/// tvsPluginVersion: a plug-in's major, minor and build version numbers as one ordered value.
#ifndef TOV_TVSPLUGINVERSION_H
#define TOV_TVSPLUGINVERSION_H

#include <cstdint>
#include <limits>

namespace TOV {

/// Versions compare major first, then minor, then build. A record that sets no version has -1
/// in each field, which orders below every version a plug-in sets.
struct tvsPluginVersion {
    std::int32_t lMajor = -1; ///< GetMajorVersion
    std::int32_t lMinor = -1; ///< GetMinorVersion
    std::int32_t lBuild = -1; ///< GetBuildVersion

    /// The lowest version there is: every version is at least this.
    static constexpr tvsPluginVersion Lowest() { return tvsPluginVersion{-1, -1, -1}; }
    /// The highest version there is: every version is at most this.
    static constexpr tvsPluginVersion Highest()
    {
        return tvsPluginVersion{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
                                std::numeric_limits<std::int32_t>::max()};
    }

    /// The comparisons, major first, then minor, then build.
    ///@{
    friend constexpr bool operator<(const tvsPluginVersion& a, const tvsPluginVersion& b)
    {
        return a.lMajor != b.lMajor ? a.lMajor < b.lMajor
                                    : (a.lMinor != b.lMinor ? a.lMinor < b.lMinor : a.lBuild < b.lBuild);
    }
    friend constexpr bool operator==(const tvsPluginVersion& a, const tvsPluginVersion& b)
    {
        return a.lMajor == b.lMajor && a.lMinor == b.lMinor && a.lBuild == b.lBuild;
    }
    friend constexpr bool operator!=(const tvsPluginVersion& a, const tvsPluginVersion& b) { return !(a == b); }
    friend constexpr bool operator<=(const tvsPluginVersion& a, const tvsPluginVersion& b) { return !(b < a); }
    friend constexpr bool operator>(const tvsPluginVersion& a, const tvsPluginVersion& b) { return b < a; }
    friend constexpr bool operator>=(const tvsPluginVersion& a, const tvsPluginVersion& b) { return !(a < b); }
    ///@}
};

} // namespace TOV

#endif
