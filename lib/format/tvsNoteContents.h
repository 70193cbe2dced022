// tvsNoteContents: what a module's build notes say, as the inspection read them from its file.
#ifndef TOV_FORMAT_TVSNOTECONTENTS_H
#define TOV_FORMAT_TVSNOTECONTENTS_H

#include <cstdint>
#include <string>

#include <tov/tvsBoundaryKey.h>
#include <tov/tvsBuildKey.h>

namespace TOV {


struct tvsNoteContents {
    bool bFound = false; // a build or record note of tov's own is there
    tvsBuildKey Key{};   // valid when bFound; only the first four fields when Key.uFormat is unknown
    // The boundary fields of a note of layout 2; only uLayout when that layout is unknown.
    bool bHasBoundary = false;
    tvsBoundaryKey Boundary{};
    bool bHasRecord = false;
    // The record note's fields, valid when bHasRecord.
    std::int32_t lMajorVersion = -1;
    std::int32_t lMinorVersion = -1;
    std::int32_t lBuildVersion = -1;
    bool bHasPublicArgs = false;
    std::string strName, strVendor, strInfo, strDescription, strHomepage, strEmail, strUUID;
};

// false, with the reason naming both sides, when the note says that the module's records do
// not fit this library; a module without a note passes unchecked.
inline bool NoteFitsHost(const tvsNoteContents& note, std::string& strReason)
{
    return !note.bFound || (BuildKeyFits(note.Key, HostBuildKey(), strReason) &&
                            (!note.bHasBoundary || BoundaryFits(note.Boundary, HostBoundaryKey(), strReason)));
}

} // namespace TOV

#endif
