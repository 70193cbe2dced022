// The compatibility rule: what refuses, with both sides named, and what is fine.
#include <string>

#include <gtest/gtest.h>

#include <tov/tvcPluginInfo.h>
#include <tov/tvsBoundaryKey.h>
#include <tov/tvsBuildKey.h>

using namespace TOV;

namespace {

// Checks which pairs of module and host keys fit together, and the exact wording when they do not.
// Linux() is the base key; Mingw() and Changed() derive others from it by replacing a few fields,
// so a row shows just the difference it is about. BuildKeyFits judges the compiler and run-time
// keys, BoundaryFits the sizes and alignments of types that cross the boundary. Both take the
// module's side first and the host's second, and swapping them swaps the sides named in the
// reason.
tvsBuildKey Linux()
{
    tvsBuildKey key{};
    key.uFormat = 1;
    key.uTovMajor = 1;
    key.uTovMinor = 2;
    key.uRecordLayout = 1;
    key.uCompiler = tvkGcc;
    key.uCompilerMajor = 12;
    key.uCxxRunTime = tvkLibstdcxx;
    key.uStringAbi = 1;
    key.uPointerSize = 8;
    key.uUnwinding = tvkDwarf;
    key.uCRunTime = tvkGlibc;
    return key;
}

// Everything not passed in stays as in Linux(), including GCC and libstdc++. Two keys made here
// thus differ only in their arguments, and the reason can name nothing else.
tvsBuildKey Mingw(std::uint32_t uUnwinding, std::uint32_t uCRunTime, std::uint32_t uPointerSize)
{
    tvsBuildKey key = Linux();
    key.uUnwinding = uUnwinding;
    key.uCRunTime = uCRunTime;
    key.uPointerSize = uPointerSize;
    return key;
}

// Works on its own copy, so the shared host key is the same for every row.
template <class Change> tvsBuildKey Changed(tvsBuildKey key, Change change)
{
    change(key);
    return key;
}

} // namespace

TEST(tvsBuildKeyTest, TheRuleRefusesWhatCannotBeCopiedAndNamesBothSides)
{
    const tvsBuildKey host = Linux();
    // Differs from the host in the compiler, C++ run time, string ABI, unwinding and C run time at
    // once. The one reason expected for it names the compilers and their C++ ABIs and none of the
    // later differences.
    const tvsBuildKey msvc = [] {
        tvsBuildKey key = Linux();
        key.uCompiler = tvkMsvc;
        key.uCompilerMajor = 19;
        key.uCxxRunTime = tvkMsvcStl;
        key.uStringAbi = 0;
        key.uUnwinding = tvkSeh;
        key.uCRunTime = tvkUcrt;
        return key;
    }();
    // The meaning of uStringAbi and uDebugLayout depends on uCxxRunTime. A uStringAbi of 1 is the
    // new string ABI with libstdc++ but ABI version 1 with libc++; a uDebugLayout of 2 is iterator
    // debug level 2 with the Microsoft library but unknown with libstdc++. The release numbers
    // alone refuse nothing: tov 2 with record layout 1 fits, while layout 2 does not. In the
    // "older layout" row the host has major 3 and minor 2, yet the text says 3.x, because a host
    // reads every minor release of its layout.
    const struct {
        const char* pszName;
        tvsBuildKey key;
        tvsBuildKey host;
        const char* pszReason; // empty: fits
    } aCases[] = {
        {"same", host, host, ""},
        {"clang, same libstdc++",
         Changed(host, [](tvsBuildKey& k) { k.uCompiler = tvkClang, k.uCompilerMajor = 14; }), host, ""},
        {"older compiler", Changed(host, [](tvsBuildKey& k) { k.uCompilerMajor = 8; }), host, ""},
        {"older minor release", Changed(host, [](tvsBuildKey& k) { k.uTovMinor = 0; }), host, ""},
        {"newer minor release", Changed(host, [](tvsBuildKey& k) { k.uTovMinor = 9; }), host, ""},
        {"newer major of the same layout", Changed(host, [](tvsBuildKey& k) { k.uTovMajor = 2; }), host, ""},
        {"another compiler, same run time",
         Changed(host, [](tvsBuildKey& k) { k.uCompiler = tvkOtherCompiler; }), host, ""},
        {"tov 2.0 records",
         Changed(host, [](tvsBuildKey& k) { k.uTovMajor = 2, k.uTovMinor = 0, k.uRecordLayout = 2; }), host,
         "compiled against tov 2.0 records (layout 2); this host reads tov 1.x records (layout 1)"},
        {"older layout", host, Changed(host, [](tvsBuildKey& k) { k.uTovMajor = 3, k.uRecordLayout = 2; }),
         "compiled against tov 1.2 records (layout 1); this host reads tov 3.x records (layout 2)"},
        {"later note format", Changed(host, [](tvsBuildKey& k) { k.uFormat = 2; }), host,
         "written in build-note format 2; this host reads format 1"},
        {"old string ABI", Changed(host, [](tvsBuildKey& k) { k.uStringAbi = 0; }), host,
         "built with libstdc++ and the old string ABI; this host uses the new one"},
        {"new string ABI, old host", host, Changed(host, [](tvsBuildKey& k) { k.uStringAbi = 0; }),
         "built with libstdc++ and the new string ABI; this host uses the old one"},
        {"libc++", Changed(host, [](tvsBuildKey& k) { k.uCompiler = tvkClang, k.uCxxRunTime = tvkLibcxx; }),
         host, "built with libc++; this host uses libstdc++"},
        {"libc++ ABI", Changed(host, [](tvsBuildKey& k) { k.uCxxRunTime = tvkLibcxx, k.uStringAbi = 2; }),
         Changed(host, [](tvsBuildKey& k) { k.uCxxRunTime = tvkLibcxx; }),
         "built with libc++ ABI version 2; this host uses ABI version 1"},
        {"32-bit", Changed(host, [](tvsBuildKey& k) { k.uPointerSize = 4; }), host,
         "built for 32-bit code; this host is 64-bit"},
        {"MSVC", msvc, host,
         "built with MSVC 19 and the Microsoft C++ ABI; this host was built with GCC 12 and the "
         "Itanium C++ ABI"},
        {"clang-cl against MSVC",
         Changed(msvc, [](tvsBuildKey& k) { k.uCompiler = tvkClangCl, k.uCompilerMajor = 16; }), msvc, ""},
        {"MSVC debug against release", Changed(msvc, [](tvsBuildKey& k) { k.uDebugLayout = 2; }), msvc,
         "built with iterator debug level 2; this host uses iterator debug level 0"},
        {"debug containers", Changed(host, [](tvsBuildKey& k) { k.uDebugLayout = 1; }), host,
         "built with libstdc++'s debug containers (_GLIBCXX_DEBUG); this host uses libstdc++'s normal "
         "containers"},
        // Every value this host does not know is worded alike, never as damage.
        {"unknown compiler", Changed(host, [](tvsBuildKey& k) { k.uCompiler = 9; }), host,
         "built with an unknown compiler (9)"},
        {"unknown C++ run time", Changed(host, [](tvsBuildKey& k) { k.uCxxRunTime = 7; }), host,
         "built with an unknown C++ run time (7); this host uses libstdc++"},
        {"unknown string ABI", Changed(host, [](tvsBuildKey& k) { k.uStringAbi = 7; }), host,
         "built with libstdc++ and an unknown string ABI (7)"},
        {"unknown debug layout", Changed(host, [](tvsBuildKey& k) { k.uDebugLayout = 2; }), host,
         "built with libstdc++ and an unknown debug layout (2)"},
        {"unknown pointer size", Changed(host, [](tvsBuildKey& k) { k.uPointerSize = 5; }), host,
         "built for an unknown pointer size (5)"},
        {"unknown unwinding", Changed(host, [](tvsBuildKey& k) { k.uUnwinding = 8; }), host,
         "built with an unknown unwinding model (8); this host unwinds with DWARF"},
        {"unknown C run time", Changed(host, [](tvsBuildKey& k) { k.uCRunTime = 9; }), host,
         "built for an unknown C run time (9); this host uses glibc"},
        {"dw2 against SEH", Mingw(tvkDwarf, tvkMsvcrt, 4), Mingw(tvkSeh, tvkMsvcrt, 4),
         "built with DWARF exception unwinding; this host unwinds with SEH"},
        {"SJLJ against dw2", Mingw(tvkSjlj, tvkMsvcrt, 4), Mingw(tvkDwarf, tvkMsvcrt, 4),
         "built with SJLJ exception unwinding; this host unwinds with DWARF"},
        {"msvcrt against ucrt", Mingw(tvkSeh, tvkMsvcrt, 8), Mingw(tvkSeh, tvkUcrt, 8),
         "built for msvcrt; this host uses ucrt"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Starts with leftover text, so a row that fits also proves that BuildKeyFits empties the
        // reason instead of leaving it alone.
        std::string strReason = "stale";
        EXPECT_EQ(BuildKeyFits(c.key, c.host, strReason), *c.pszReason == '\0');
        // Compares the whole text, unlike a search for a part of it, so any change of wording in
        // the rule has to be made in the table too.
        EXPECT_EQ(strReason, c.pszReason);
    }
}

TEST(tvsBuildKeyTest, TheHostsOwnKeyFitsAndReadsAsAPersonWouldSayIt)
{
    std::string strReason;
    // A key compared with itself must fit on whatever platform the test is built, which also shows
    // that the host's own values are all known to the rule.
    EXPECT_TRUE(BuildKeyFits(HostBuildKey(), HostBuildKey(), strReason)) << strReason;
    // Ties the key to the running build: 8 for a 64-bit build, 4 for a 32-bit one.
    EXPECT_EQ(HostBuildKey().uPointerSize, sizeof(void*));
    EXPECT_EQ(BuildKeyText(Linux()), "tov 1.2 records (layout 1), GCC 12, libstdc++ with the new string ABI, "
                                     "64-bit, DWARF unwinding, glibc");
    tvsBuildKey later = Linux();
    // With a format other than 1, only the format, the release and the record layout are put into
    // words. The compiler and run times are still set in this key but must not appear, as their
    // meaning in format 4 is not known.
    later.uFormat = 4;
    EXPECT_EQ(BuildKeyText(later), "tov 1.2 records (layout 1), build-note format 4");
}

TEST(tvsBuildKeyTest, TheBoundaryRuleNamesTheFirstTypeThatDiffersOnBothSides)
{
    const tvsBoundaryKey host = HostBoundaryKey();
    std::string strReason;
    // Equal keys fit whatever the platform's sizes are; the cases below each start from the host's
    // key and change a copy.
    EXPECT_TRUE(BoundaryFits(host, host, strReason)) << strReason;
    EXPECT_EQ(host.uInfoSize, sizeof(tvcPluginInfo));
    EXPECT_EQ(host.uStringAlign, alignof(std::string));
    // As -fpack-struct=4 makes them: the records and the standard-library types they hold.
    // (Aligned to 2 where the host aligns them to 4 already, as 32-bit x86 does.)
    const std::uint32_t uPacked = host.uStringAlign == 4 ? 2 : 4;
    // Both alignments are changed, yet the expected text names std::string alone: the rule stops
    // at the first type that differs. The sizes stay the host's, so the alignment by itself must
    // be enough to refuse.
    tvsBoundaryKey packed = host;
    packed.uStringAlign = uPacked;
    packed.uInfoAlign = host.uInfoAlign == 4 ? 2 : 4;
    EXPECT_FALSE(BoundaryFits(packed, host, strReason));
    EXPECT_EQ(strReason, "built with another layout of what crosses the boundary: std::string is " +
                             std::to_string(host.uStringSize) + " bytes aligned to " + std::to_string(uPacked) + " in the module, " +
                             std::to_string(host.uStringSize) + " bytes aligned to " +
                             std::to_string(host.uStringAlign) + " in this host");
    tvsBoundaryKey record = host;
    // The string fields still match, so the rule goes on to the record. The size is changed by 8
    // from the host's own value because the real size varies between platforms and standard
    // libraries.
    record.uInfoSize += 8;
    EXPECT_FALSE(BoundaryFits(record, host, strReason));
    // Looks for the module's half of the sentence only; the full form is already checked for
    // std::string above.
    EXPECT_NE(strReason.find("tvcPluginInfo is " + std::to_string(host.uInfoSize + 8) + " bytes"), std::string::npos)
        << strReason;
    tvsBoundaryKey later = host;
    // No size or alignment differs here. The layout number is refused before any of them matter,
    // since the fields of an unknown layout cannot be compared.
    later.uLayout = 3;
    EXPECT_FALSE(BoundaryFits(later, host, strReason));
    EXPECT_EQ(strReason, "its note has an unknown boundary layout (3)");
    // Two bits are joined with "and", each under its own name.
    EXPECT_EQ(SanitizerNames(tvkAddressSanitizer | tvkThreadSanitizer), "AddressSanitizer and ThreadSanitizer");
    // Bit 9 is not a known sanitizer, so its value is printed instead of a name: 1 << 9 = 512. An
    // unknown bit is reported rather than dropped.
    EXPECT_EQ(SanitizerNames(1u << 9), "an unknown sanitizer (512)");
}
