/// \file
/// The build note: what a module was built against and, for modules declared with the authoring
/// macros, its record, written into the file where a host reads it without loading the module.
///
/// On ELF it is an SHT_NOTE of the owner "tov" in the module's PT_NOTE segment (readelf -n
/// shows it); on Windows the same bytes fill a section of their own (tovPlatformConfig.h names
/// it). Two note types: the build note (the key alone), which tov_add_plugin adds to every
/// module, and the record note (the key, then the record's versions, flag and texts), which
/// TOV_PLUGIN_INFO writes. Both may be in one module; their keys must agree.
///
/// Layout 2 (this header) ends both notes with the boundary fields (tvsBoundaryKey.h): the
/// sanitizers, the run times linked statically and the sizes of what crosses the boundary.
/// A reader of layout 1 reads the key and the record as before and ignores what follows them;
/// a host of layout 2 judges a layout-1 note by what it says.
///
/// A module built without tov_add_plugin and without the macros adds the build note with one
/// line in one of its source files:
///
///     TOV_PLUGIN_BUILD_NOTE();
#ifndef TOV_TOVBUILDNOTE_H
#define TOV_TOVBUILDNOTE_H

#include <cstddef>
#include <cstdint>

#include <tov/tovPlatformConfig.h>
#include <tov/tvsBoundaryKey.h>
#include <tov/tvsBuildKey.h>

namespace TOV {

/// The note's owner name.
constexpr char kNoteOwner[] = "tov";
constexpr std::uint32_t kBuildNoteType = 0x746f7601;  ///< "tov" and a number, unlike any type readelf names
constexpr std::uint32_t kRecordNoteType = 0x746f7602; ///< the record note's type, beside the build note's

/// The head every ELF note entry starts with, for the owner "tov".
struct tvsNoteHead {
    std::uint32_t uNameSize; ///< bytes of the owner name, its zero included
    std::uint32_t uDescSize; ///< bytes of what follows the head
    std::uint32_t uType;     ///< kBuildNoteType or kRecordNoteType
    char aszOwner[4];        ///< "tov" and its zero
};

/// The build note: the head, the key of the build that made the module and its boundary fields.
struct tvsBuildNote {
    tvsNoteHead Head;         ///< owner "tov", type kBuildNoteType
    tvsBuildKey Key;          ///< how the module was built
    tvsBoundaryKey Boundary;  ///< what the key cannot say (layout 2)
};

/// The fields of the record note that follow the key; the texts follow them, each ending with
/// a zero byte, in the order Name, Vendor, Info, Description, Homepage, Email, UUID.
struct tvsRecordNoteFields {
    std::int32_t lMajorVersion;   ///< the record's versions, as the macro declared them
    std::int32_t lMinorVersion;   ///< see lMajorVersion
    std::int32_t lBuildVersion;   ///< see lMajorVersion
    std::uint32_t uHasPublicArgs; ///< 0 or 1
    std::uint32_t uTextSize;      ///< bytes of the texts, their zeros included, before the padding
};

/// The record note: the build key, then the record the module's macro declared, then the
/// boundary fields, which end the note (a reader of layout 1 stops after the texts).
template <std::size_t TextRoom> struct tvsRecordNote {
    tvsNoteHead Head;                    ///< owner "tov", type kRecordNoteType
    tvsBuildKey Key;                     ///< as in the build note
    tvsRecordNoteFields Fields;          ///< the numbers of the record
    char aTexts[(TextRoom + 3) / 4 * 4]; ///< padded to whole 32-bit words, as notes are
    tvsBoundaryKey Boundary;             ///< as in the build note
};

/// The build note of the module being compiled.
constexpr tvsBuildNote MakeBuildNote()
{
    tvsBuildNote note{};
    note.Head = tvsNoteHead{sizeof kNoteOwner, sizeof(tvsBuildKey) + sizeof(tvsBoundaryKey), kBuildNoteType,
                            {'t', 'o', 'v', '\0'}};
    note.Key = ThisBuildKey();
    note.Boundary = ThisBoundaryKey();
    return note;
}

/// Copies the text of pszText up to its first zero byte, and that zero, to aTexts at uAt.
template <std::size_t Room>
constexpr std::size_t AppendNoteText(char (&aTexts)[Room], std::size_t uAt, const char* pszText,
                                     std::size_t uMax)
{
    for (std::size_t i = 0; i < uMax && pszText[i] != '\0'; ++i)
        aTexts[uAt++] = pszText[i];
    aTexts[uAt++] = '\0';
    return uAt;
}

/// The record note of the macros' literals (each a string literal or a constexpr char array).
template <std::size_t N1, std::size_t N2, std::size_t N3, std::size_t N4, std::size_t N5, std::size_t N6,
          std::size_t N7>
constexpr tvsRecordNote<N1 + N2 + N3 + N4 + N5 + N6 + N7>
MakeRecordNote(const char (&szName)[N1], const char (&szVendor)[N2], const char (&szDescription)[N3],
               const char (&szInfo)[N4], const char (&szHomepage)[N5], const char (&szEmail)[N6],
               const char (&szUUID)[N7], std::int32_t lMajor, std::int32_t lMinor, std::int32_t lBuild,
               bool bHasPublicArgs)
{
    using Note = tvsRecordNote<N1 + N2 + N3 + N4 + N5 + N6 + N7>;
    Note note{};
    note.Head = tvsNoteHead{
        sizeof kNoteOwner, sizeof(Note) - sizeof(tvsNoteHead), kRecordNoteType, {'t', 'o', 'v', '\0'}};
    note.Key = ThisBuildKey();
    std::size_t uAt = 0;
    uAt = AppendNoteText(note.aTexts, uAt, szName, N1);
    uAt = AppendNoteText(note.aTexts, uAt, szVendor, N2);
    uAt = AppendNoteText(note.aTexts, uAt, szInfo, N4);
    uAt = AppendNoteText(note.aTexts, uAt, szDescription, N3);
    uAt = AppendNoteText(note.aTexts, uAt, szHomepage, N5);
    uAt = AppendNoteText(note.aTexts, uAt, szEmail, N6);
    uAt = AppendNoteText(note.aTexts, uAt, szUUID, N7);
    note.Fields = tvsRecordNoteFields{lMajor, lMinor, lBuild, bHasPublicArgs ? 1u : 0u,
                                      static_cast<std::uint32_t>(uAt)};
    note.Boundary = ThisBoundaryKey();
    return note;
}

/// Reads one byte of a note at start-up, so that a linker that collects unreferenced sections
/// (mingw's ld with --gc-sections) keeps it. A volatile read is no constant expression, so the
/// keeper below is initialised when the module starts, from the list of start-up code that no
/// linker collects.
inline void KeepNote(const void* pNote)
{
    static_cast<void>(*static_cast<const volatile unsigned char*>(pNote));
}

/// Reads a note once at the module's start-up, so that no linker drops it (see KeepNote).
class tvcNoteKeeper {
public:
    /// Reads pNote's first byte.
    explicit tvcNoteKeeper(const void* pNote) { KeepNote(pNote); }
};

static_assert(sizeof(tvsNoteHead) == 16 && sizeof(tvsBuildKey) == 48 && sizeof(tvsRecordNoteFields) == 20 &&
                  sizeof(tvsBoundaryKey) == 60,
              "the note's fields are 32-bit words without gaps");

} // namespace TOV

/// Defines the build note of this module. Write it once, in one source file, at global scope,
/// followed by a semicolon; not needed with tov_add_plugin, which adds it.
#define TOV_PLUGIN_BUILD_NOTE()                                                                              \
    TOV_NOTE_ATTRIBUTE static constexpr TOV::tvsBuildNote g_tovBuildNote = TOV::MakeBuildNote();             \
    static const TOV::tvcNoteKeeper g_tovBuildNoteKeeper(&g_tovBuildNote)

#endif
