// tvcBuildNoteParser: reads tov's build and record notes out of a module's note bytes, with
// every size checked against what is there.
#ifndef TOV_FORMAT_TVCBUILDNOTEPARSER_H
#define TOV_FORMAT_TVCBUILDNOTEPARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "tvsNoteContents.h"

namespace TOV {

// Fed the note areas of one module (each ELF PT_NOTE segment, the Windows note section), in
// any order. Notes of other owners are passed over; note types of tov's it does not know are
// skipped. Damage anywhere (an entry running past its area, an owner name without its zero,
// a tov note too short for its type, a field out of range, two record notes, notes whose keys
// disagree) makes the module damaged, with the reason. Reads nothing outside the bytes given
// and never throws for any content.
class tvcBuildNoteParser {
public:
    // The largest note area read; a module's notes are a few hundred bytes.
    static constexpr std::size_t kMaxArea = 1u << 20;

    // bKeepTexts false: a record note's texts are checked as ever but left out of Contents()
    // (a scan that loads needs only the key, and keeping them costs a heap block each).
    explicit tvcBuildNoteParser(bool bKeepTexts = true) : m_bKeepTexts(bKeepTexts) {}

    // Reads one area whose entries are aligned to uAlign bytes (4, or 8 for 64-bit notes that
    // ask for it). false when the area is damaged; Reason() says how.
    bool AddArea(const void* pData, std::size_t size, std::uint64_t uAlign);

    const tvsNoteContents& Contents() const { return m_Contents; }
    // Hands the contents over, leaving the parser empty.
    tvsNoteContents TakeContents() { return std::move(m_Contents); }
    const std::string& Reason() const { return m_strReason; }

private:
    bool AddNote(std::uint32_t uType, const unsigned char* pDesc, std::size_t descSize);
    bool AddKey(const tvsBuildKey& key);
    // The boundary fields after a key, size bytes (0 for a note of layout 1); bPadded: they may
    // be the zeros of a record note's padding.
    bool AddBoundary(const unsigned char* pData, std::size_t size, bool bPadded);
    bool Fail(std::string strReason);

    tvsNoteContents m_Contents;
    std::string m_strReason;
    bool m_bKeepTexts;
};

} // namespace TOV

#endif
