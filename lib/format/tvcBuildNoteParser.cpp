// tvcBuildNoteParser: the bounded reading of tov's notes from a module's note areas.
#include "tvcBuildNoteParser.h"

#include <cstring>

#include <tov/tovBuildNote.h>

namespace TOV {

namespace {

constexpr std::size_t kEntryHead = 12; // namesz, descsz, type
constexpr std::size_t kKeyStart = 16;  // the four fields every format starts with

std::uint32_t ReadWord(const unsigned char* p)
{
    std::uint32_t u = 0;
    std::memcpy(&u, p, sizeof u);
    return u;
}

// size rounded up to a multiple of uAlign; false when that overflows.
bool Pad(std::uint64_t size, std::uint64_t uAlign, std::uint64_t& padded)
{
    if (size > UINT64_MAX - (uAlign - 1))
        return false;
    padded = (size + uAlign - 1) / uAlign * uAlign;
    return true;
}

bool SameKey(const tvsBuildKey& a, const tvsBuildKey& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

bool tvcBuildNoteParser::Fail(std::string strReason)
{
    m_strReason = "a damaged build note: " + std::move(strReason);
    return false;
}

bool tvcBuildNoteParser::AddArea(const void* pData, std::size_t size, std::uint64_t uAlign)
{
    if (size > kMaxArea)
        return Fail("a note area of " + std::to_string(size) + " bytes; notes take at most " +
                    std::to_string(kMaxArea) + " bytes");
    const std::uint64_t align = uAlign == 8 ? 8 : 4;
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    std::uint64_t offset = 0;
    while (offset < size) {
        if (size - offset < kEntryHead)
            return Fail(std::to_string(size - offset) + " bytes after the last note, too few for one");
        const std::uint32_t uNameSize = ReadWord(pBytes + offset);
        const std::uint32_t uDescSize = ReadWord(pBytes + offset + 4);
        const std::uint32_t uType = ReadWord(pBytes + offset + 8);
        // The name and the data each start at a multiple of the alignment (offsets inside the
        // area, which starts aligned); 32-bit sizes cannot overflow 64 bits here.
        std::uint64_t descStart = 0;
        Pad(offset + kEntryHead + uNameSize, align, descStart);
        if (descStart > size || uDescSize > size - descStart)
            return Fail("a note of a " + std::to_string(uNameSize) + "-byte owner name and " +
                        std::to_string(uDescSize) + " bytes of data runs past the end of its area");
        std::uint64_t next = 0;
        Pad(descStart + uDescSize, align, next);
        if (uNameSize > 0 && pBytes[offset + kEntryHead + uNameSize - 1] != '\0')
            return Fail("a note's owner name is not terminated");
        if (uNameSize == sizeof kNoteOwner &&
            std::memcmp(pBytes + offset + kEntryHead, kNoteOwner, sizeof kNoteOwner) == 0 &&
            !AddNote(uType, pBytes + descStart, uDescSize))
            return false;
        // The last entry's padding may be missing at the end of the area.
        offset = next < size ? next : size;
    }
    return true;
}

bool tvcBuildNoteParser::AddKey(const tvsBuildKey& key)
{
    if (m_Contents.bFound && !SameKey(m_Contents.Key, key))
        return Fail("two notes of the module disagree: one says " + BuildKeyText(m_Contents.Key) +
                    ", another " + BuildKeyText(key));
    m_Contents.bFound = true;
    m_Contents.Key = key;
    return true;
}

bool tvcBuildNoteParser::AddBoundary(const unsigned char* pData, std::size_t size, bool bPadded)
{
    // Layout 1 ends with the key (or the texts and their padding, zeros): nothing to add.
    if (size == 0)
        return true;
    if (size < 4)
        return Fail(std::to_string(size) + " bytes after the key, too few for the boundary fields");
    tvsBoundaryKey boundary{};
    boundary.uLayout = ReadWord(pData);
    if (boundary.uLayout == 0)
        return bPadded ? true : Fail("boundary layout 0");
    // A layout this reader does not know is kept by its number, which the rule refuses.
    if (boundary.uLayout <= kBoundaryLayout) {
        if (size < sizeof boundary)
            return Fail("boundary fields of " + std::to_string(size) + " bytes, too short for layout " +
                        std::to_string(boundary.uLayout));
        std::memcpy(&boundary, pData, sizeof boundary);
    }
    if (m_Contents.bHasBoundary && std::memcmp(&m_Contents.Boundary, &boundary, sizeof boundary) != 0)
        return Fail("two notes of the module disagree on the layout of what crosses the boundary");
    m_Contents.bHasBoundary = true;
    m_Contents.Boundary = boundary;
    return true;
}

bool tvcBuildNoteParser::AddNote(std::uint32_t uType, const unsigned char* pDesc, std::size_t descSize)
{
    // Note types of a later release are passed over: they add to what these say.
    if (uType != kBuildNoteType && uType != kRecordNoteType)
        return true;
    if (descSize < kKeyStart)
        return Fail("a tov note of " + std::to_string(descSize) + " bytes, too short for its key");
    tvsBuildKey key{};
    key.uFormat = ReadWord(pDesc);
    key.uTovMajor = ReadWord(pDesc + 4);
    key.uTovMinor = ReadWord(pDesc + 8);
    key.uRecordLayout = ReadWord(pDesc + 12);
    if (key.uFormat == 0)
        return Fail("note format 0");
    if (key.uRecordLayout == 0)
        return Fail("record layout 0");
    // A format this reader does not know is judged by the four fields every format keeps.
    if (key.uFormat > kNoteFormat)
        return AddKey(key);
    if (descSize < sizeof key)
        return Fail("a tov note of " + std::to_string(descSize) + " bytes, too short for its key");
    std::memcpy(&key, pDesc, sizeof key);
    // Values out of range are not damage: the compatibility rule names them as unknown.
    if (!AddKey(key))
        return false;
    if (uType != kRecordNoteType)
        return AddBoundary(pDesc + sizeof key, descSize - sizeof key, false);
    if (m_Contents.bHasRecord)
        return Fail("two record notes");
    tvsRecordNoteFields fields{};
    if (descSize - sizeof key < sizeof fields)
        return Fail("a record note of " + std::to_string(descSize) + " bytes, too short for its fields");
    std::memcpy(&fields, pDesc + sizeof key, sizeof fields);
    if (fields.uHasPublicArgs > 1)
        return Fail("a public-arguments flag of " + std::to_string(fields.uHasPublicArgs));
    const std::size_t textsAt = sizeof key + sizeof fields;
    if (fields.uTextSize > descSize - textsAt)
        return Fail("texts of " + std::to_string(fields.uTextSize) + " bytes in a record note of " +
                    std::to_string(descSize) + " bytes");
    const char* pText = reinterpret_cast<const char*>(pDesc + textsAt);
    const char* const pEnd = pText + fields.uTextSize;
    std::string* const apTexts[] = {&m_Contents.strName,        &m_Contents.strVendor,   &m_Contents.strInfo,
                                    &m_Contents.strDescription, &m_Contents.strHomepage, &m_Contents.strEmail,
                                    &m_Contents.strUUID};
    tvcRecordDigest digest;
    for (std::string* pstr : apTexts) {
        const void* pZero = std::memchr(pText, '\0', static_cast<std::size_t>(pEnd - pText));
        if (pZero == nullptr)
            return Fail("the record note's texts are not terminated");
        if (m_bKeepTexts)
            pstr->assign(pText, static_cast<const char*>(pZero));
        digest.AddText(pText, static_cast<std::size_t>(static_cast<const char*>(pZero) - pText));
        pText = static_cast<const char*>(pZero) + 1;
    }
    for (const std::int32_t lNumber : {fields.lMajorVersion, fields.lMinorVersion, fields.lBuildVersion})
        digest.AddNumber(static_cast<std::uint32_t>(lNumber));
    digest.AddNumber(fields.uHasPublicArgs);
    m_Contents.uRecordDigest = digest.Value();
    // The boundary fields end a record note of layout 2; its texts' padding lies before them.
    const std::size_t rest = descSize - textsAt - fields.uTextSize;
    if (rest >= sizeof(tvsBoundaryKey) &&
        !AddBoundary(pDesc + descSize - sizeof(tvsBoundaryKey), sizeof(tvsBoundaryKey), true))
        return false;
    m_Contents.bHasRecord = true;
    m_Contents.lMajorVersion = fields.lMajorVersion;
    m_Contents.lMinorVersion = fields.lMinorVersion;
    m_Contents.lBuildVersion = fields.lBuildVersion;
    m_Contents.bHasPublicArgs = fields.uHasPublicArgs == 1;
    return true;
}

} // namespace TOV
