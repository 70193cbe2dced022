// Fuzz target: the reading of a module's note bytes and the judgement of the key they hold. Any
// input must be read without a crash, a sanitizer report or a broken promise of the declaration:
// a reason for every refusal, none after success, texts inside the input, the same answer every
// time, and a rule and a text for whatever key was read.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tov/tvsBuildKey.h>

#include "format/tvcBuildNoteParser.h"

namespace {

void Check(bool bPromiseKept)
{
    if (!bPromiseKept)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t size)
{
    using namespace TOV;
    // The first byte picks the alignment of the entries, as a segment's p_align does.
    if (size == 0)
        return 0;
    const std::uint64_t uAlign = (pData[0] & 1) != 0 ? 8 : 4;
    tvcBuildNoteParser first;
    const bool bRead = first.AddArea(pData + 1, size - 1, uAlign);
    Check(bRead == first.Reason().empty());
    const tvsNoteContents& note = first.Contents();
    if (bRead) {
        Check(!note.bHasRecord || note.bFound);
        const std::size_t texts = note.strName.size() + note.strVendor.size() + note.strInfo.size() +
                                  note.strDescription.size() + note.strHomepage.size() +
                                  note.strEmail.size() + note.strUUID.size();
        Check(texts < size);
    }
    tvcBuildNoteParser second;
    Check(second.AddArea(pData + 1, size - 1, uAlign) == bRead && second.Reason() == first.Reason() &&
          second.Contents().strName == note.strName);
    if (note.bFound) {
        std::string strReason;
        const bool bFits = BuildKeyFits(note.Key, HostBuildKey(), strReason);
        Check(bFits == strReason.empty());
        Check(!BuildKeyText(note.Key).empty());
    }
    return 0;
}
