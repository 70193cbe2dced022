// tvsNoteContents: what a module's build notes say, as the inspection read them from its file.
#ifndef TOV_FORMAT_TVSNOTECONTENTS_H
#define TOV_FORMAT_TVSNOTECONTENTS_H

#include <cstddef>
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
    // The record's digest (tvcRecordDigest), kept also when the texts are not: a loaded
    // plug-in's own record is held against it. Valid when bHasRecord.
    std::uint64_t uRecordDigest = 0;
};

// A digest of a record's texts (in the note's order: name, vendor, info, description, homepage,
// e-mail, UUID), versions and flag, the same whether made from a note or from a loaded record.
class tvcRecordDigest {
public:
    void AddText(const char* pText, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i)
            AddByte(static_cast<unsigned char>(pText[i]));
        AddByte(0);
    }
    void AddNumber(std::uint32_t u)
    {
        for (int i = 0; i < 4; ++i)
            AddByte(static_cast<unsigned char>(u >> (8 * i)));
    }
    std::uint64_t Value() const { return m_uValue; }

private:
    void AddByte(unsigned char byte) { m_uValue = (m_uValue ^ byte) * 0x100000001b3ull; }

    std::uint64_t m_uValue = 0xcbf29ce484222325ull; // FNV-1a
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
