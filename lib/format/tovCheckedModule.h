// tovCheckedModule: what the checks of a module file before loading learnt of it
// (ModuleInspection), the answer of every format's reader (ELF, PE) and of the platform's look
// at the open file.
#ifndef TOV_FORMAT_TOVCHECKEDMODULE_H
#define TOV_FORMAT_TOVCHECKEDMODULE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <tov/tovEntryPoints.h>

#include "format/tvsModuleFacts.h"
#include "format/tvsNoteContents.h"
#include "tovHeldFile.h"
#include "tvcInlineVector.h"

namespace TOV {
namespace Platform {

// The entry points a module's symbol table defines, as bits of ModuleInspection::uExports:
// the bits of the entry-point table (g_aEntryPoints), by name.
enum : unsigned {
    kExportsGetInfo = g_aEntryPoints[tvxGetInfo].uBit,
    kExportsInitialize = g_aEntryPoints[tvxInitialize].uBit,
    kExportsRun = g_aEntryPoints[tvxRun].uBit,
    kExportsShutdown = g_aEntryPoints[tvxShutdown].uBit
};

// A part of a module's image, as an offset from the address the module is loaded at.
struct ImageRange {
    std::uint64_t uStart;
    std::uint64_t uSize;
};

// The code ranges a module may have without a heap block for them.
constexpr std::size_t kInlineCodeRanges = 4;

// What the inspection before loading learnt about one module file. Move-only: it owns the
// open file.
struct ModuleInspection {
    bool bLoadable = false; // the loader may be given the file
    unsigned uExports = 0;  // kExports... bits; valid when bLoadable
    std::string strReason;  // why the file must not be loaded, when !bLoadable
    // The identity of the inspected file (device and inode, or volume and file index), so
    // that loading can tell whether the loader reached the same file.
    std::uint64_t uVolume = 0;
    std::uint64_t uFileIndex = 0;
    // Its size and the times of its last change and write as the open file showed them, in the
    // platform's units: a write in place changes them, so that a signature once checked
    // vouches for this state only.
    std::uint64_t uSize = 0;
    std::int64_t llChangeTime = 0;
    std::int64_t llModifyTime = 0;
    // Set by the gate once it checked the file's signature: loading then refuses the module when
    // the open file's size or times differ from these once it is mapped (written in place
    // between the check and the load).
    bool bCompareState = false;
    // What the inspection's look at the open file found for the trust check, so that it needs
    // no look of its own: the owner and access bits (POSIX), and whether the name it was given
    // is a symbolic link.
    std::uint32_t uOwner = 0;
    std::uint32_t uAccess = 0;
    bool bNamedByLink = false;
    // The same of the folder that holds the name, when the inspection found the file in a scan's
    // folder held open (InspectionWindow): bFolderSeen, the folder's owner and access bits, and
    // its identity, so that the trust check judges the way to this very folder.
    bool bFolderSeen = false;
    std::uint32_t uFolderOwner = 0;
    std::uint32_t uFolderAccess = 0;
    std::uint64_t uFolderVolume = 0;
    std::uint64_t uFolderIndex = 0;
    // The inspected file, still open (the platform's descriptor or handle, closed with the
    // inspection), so that loading compares the loaded module with this very file rather than
    // with whatever its name names by then; on Windows nobody may write, rename or delete the
    // file while it is open. Empty for an image in memory or a refused file.
    HeldFile OpenFile;
    // The executable parts of the image, so that an entry point found after loading can be
    // checked without asking the loader about every module it holds. A module has one or two
    // (ELF) or a few (PE): they fit inside the inspection, and more spill to the heap.
    tvcInlineVector<ImageRange, kInlineCodeRanges> vecCode;
    // The module's build notes; a damaged note makes the file not loadable.
    tvsNoteContents Note;
    // What the file shows of the run times it needs, read after the checks passed.
    tvsModuleFacts Facts;
};

} // namespace Platform
} // namespace TOV

#endif
