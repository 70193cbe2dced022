// The facts a module's file gives of the run times it needs, held against its note and the host:
// the rule on facts made up in the test (both platforms' names), and the ELF reader on a real
// module and on damaged copies of it.
#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <link.h>

#include "format/tovElfDependencies.h"
#include "format/tovMemorySource.h"
#include "format/tvsModuleFacts.h"
#include "tovScratchFolder.h"

using namespace TOV;

namespace {

// Checks what a module's file says of its run times against its build note and the host, and
// checks the reader that collects these facts from ELF files. The first test makes up hosts, notes
// and facts with the helpers here and passes them to FactsFitHost, so Windows names can be judged
// on Linux. The second reads a real module through ElfDependencyReader, then finds the dynamic
// section itself to spoil single entries in copies. The two meet in tvsModuleFacts, whose bRead
// tells whether the facts may be used at all.
tvsHostFacts LinuxHost()
{
    tvsHostFacts host;
    host.Key.uFormat = 1;
    host.Key.uRecordLayout = 1;
    host.Key.uCompiler = tvkGcc;
    host.Key.uCxxRunTime = tvkLibstdcxx;
    host.Key.uStringAbi = 1;
    host.Key.uPointerSize = 8;
    host.Key.uUnwinding = tvkDwarf;
    host.Key.uCRunTime = tvkGlibc;
    host.uGlibcxx = 30 + 2; // GLIBCXX_3.4.30
    host.uCxxabi = 13 + 2;  // CXXABI_1.3.13
    return host;
}

// Starts from the Linux host, so GCC, libstdc++ and a pointer size of 8 remain, even in the rows
// called 32-bit; those are told apart by their DWARF unwinding.
tvsHostFacts WindowsHost(std::uint32_t uUnwinding, std::uint32_t uCRunTime)
{
    tvsHostFacts host = LinuxHost();
    host.Key.uUnwinding = uUnwinding;
    host.Key.uCRunTime = uCRunTime;
    // Zero stands for a version that is not known, and no comparison is made with it. That is why
    // GLIBCXX_3.4.40 fits such a host while 3.4.32 is refused by one that provides 3.4.30.
    host.uGlibcxx = host.uCxxabi = 0;
    return host;
}

// Feeds the names through the same two functions that sort real ones, so the rows test that
// sorting along with the rule. The first list holds needed files, the second imported symbols and
// version names.
tvsModuleFacts Needs(std::initializer_list<const char*> files, std::initializer_list<const char*> names = {})
{
    tvsModuleFacts facts;
    for (const char* pszFile : files)
        AddNeededFile(facts, pszFile);
    for (const char* pszName : names)
        AddDynamicName(facts, pszName, std::strlen(pszName));
    // Without this the facts count as not read and FactsFitHost goes by the note alone, as the row
    // with an empty tvsModuleFacts shows.
    facts.bRead = true;
    return facts;
}

// Gives the note a key but no boundary fields, so it says nothing about sanitizers; a row that
// needs them sets them itself.
tvsNoteContents NoteOf(const tvsBuildKey& key)
{
    tvsNoteContents note;
    note.bFound = true;
    note.Key = key;
    return note;
}

} // namespace

TEST(tvsModuleFactsTest, TheFileIsHeldAgainstItsNoteAndTheHost)
{
    const tvsHostFacts linuxHost = LinuxHost();
    // The cxx11 string name marks the new string ABI, and 3.4.21 is below the host's 3.4.30.
    // Needing both libstdc++ and libgcc_s shows that neither the C++ run time nor the unwinder is
    // linked in.
    const tvsModuleFacts plain = Needs({"libstdc++.so.6", "libgcc_s.so.1", "libc.so.6"},
                                       {"_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE", "GLIBCXX_3.4.21"});
    tvsNoteContents asanNote = NoteOf(linuxHost.Key);
    // The sanitizer bits belong to the boundary fields, so the note has to say that it has them.
    asanNote.bHasBoundary = true;
    asanNote.Boundary.uSanitizers = tvkAddressSanitizer;
    tvsBuildKey ucrtKey = WindowsHost(tvkSeh, tvkUcrt).Key;
    // Each contradiction is worded by its source. With a note, the reason sets the note against
    // the file ("the note says ..."); without one it begins "no build note" and sets the file
    // against the host. Imports of both string ABIs fit, since only old names without any new ones
    // contradict a note of the new ABI. "_dl_find_object" is the sign of a linked-in unwinder, and
    // it counts here because libgcc_s is not among the needed files.
    const struct {
        const char* pszName;
        tvsNoteContents note;
        tvsModuleFacts facts;
        tvsHostFacts host;
        const char* pszReason; // empty: fits
    } aCases[] = {
        {"a plain module with its note", NoteOf(linuxHost.Key), plain, linuxHost, ""},
        {"a plain module without a note", tvsNoteContents(), plain, linuxHost, ""},
        {"facts not read: the note alone", NoteOf(linuxHost.Key), tvsModuleFacts(), linuxHost, ""},
        {"libc++ under a libstdc++ note", NoteOf(linuxHost.Key), Needs({"libc++.so.1", "libc++abi.so.1", "libunwind.so.1"}),
         linuxHost, "the note says libstdc++; the file needs libc++.so.1"},
        {"libc++ without a note", tvsNoteContents(), Needs({"libc++.so.1", "libunwind.so.1"}), linuxHost,
         "no build note, and the file needs libc++.so.1; this host uses libstdc++"},
        {"old string ABI under a new-ABI note", NoteOf(linuxHost.Key),
         Needs({"libstdc++.so.6", "libgcc_s.so.1"}, {"_ZNSsC1EPKcRKSaIcE"}), linuxHost,
         "the note says libstdc++ with the new string ABI; the file imports the names of the old string ABI"},
        {"both string ABIs", NoteOf(linuxHost.Key),
         Needs({"libstdc++.so.6", "libgcc_s.so.1"}, {"_ZNSsC1EPKcRKSaIcE", "_ZNKSt7__cxx1112basic_string"}), linuxHost,
         ""},
        {"debug containers without a note", tvsNoteContents(),
         Needs({"libstdc++.so.6", "libgcc_s.so.1"}, {"_ZN11__gnu_debug19_Safe_sequence_base12_M_get_mutexEv"}),
         linuxHost, "no build note, and the file imports libstdc++'s debug containers"},
        {"a newer libstdc++", NoteOf(linuxHost.Key), Needs({"libstdc++.so.6", "libgcc_s.so.1"}, {"GLIBCXX_3.4.32"}),
         linuxHost, "the file needs GLIBCXX_3.4.32; this host's libstdc++ provides up to GLIBCXX_3.4.30"},
        {"a newer C++ ABI", NoteOf(linuxHost.Key), Needs({"libstdc++.so.6", "libgcc_s.so.1"}, {"CXXABI_1.3.15"}), linuxHost,
         "the file needs CXXABI_1.3.15; this host's libstdc++ provides up to CXXABI_1.3.13"},
        {"versions of an unknown host", NoteOf(linuxHost.Key),
         Needs({"libstdc++.so.6", "libgcc_s.so.1"}, {"GLIBCXX_3.4.40"}), WindowsHost(tvkDwarf, tvkGlibc), ""},
        {"AddressSanitizer's run time", tvsNoteContents(), Needs({"libasan.so.8", "libstdc++.so.6", "libgcc_s.so.1"}),
         linuxHost, "built with AddressSanitizer, whose run time must come first in the process"},
        {"AddressSanitizer in the note alone", asanNote, plain, linuxHost, "built with AddressSanitizer"},
        {"AddressSanitizer in a host that has it", asanNote, plain,
         [] {
             // The note and facts are those of the row before, which is refused. Only the host's
             // own sanitizer bit changes the answer.
             tvsHostFacts host = LinuxHost();
             host.uSanitizers = tvkAddressSanitizer;
             return host;
         }(),
         ""},
        {"clang's UBSan calls without a run time", NoteOf(linuxHost.Key),
         Needs({"libstdc++.so.6", "libgcc_s.so.1"}, {"__ubsan_handle_type_mismatch_v1"}), linuxHost,
         "built with UndefinedBehaviorSanitizer, whose run time it expects from the process"},
        {"GCC's UBSan with its run time", NoteOf(linuxHost.Key),
         Needs({"libstdc++.so.6", "libubsan.so.1", "libgcc_s.so.1"}, {"__ubsan_handle_add_overflow"}), linuxHost, ""},
        {"a static C++ run time and unwinder", NoteOf(linuxHost.Key), Needs({"libc.so.6"}, {"_dl_find_object"}), linuxHost,
         "it carries its own C++ run time and unwinder, linked in statically"},
        {"a static unwinder", NoteOf(linuxHost.Key), Needs({"libstdc++.so.6", "libc.so.6"}, {"_dl_find_object"}), linuxHost,
         "it carries its own unwinder, linked in statically"},
        // Windows: the imported DLLs.
        {"64-bit mingw, static by design", NoteOf(WindowsHost(tvkSeh, tvkMsvcrt).Key),
         Needs({"KERNEL32.dll", "msvcrt.dll"}), WindowsHost(tvkSeh, tvkMsvcrt), ""},
        {"32-bit dw2 without libgcc_s_dw2-1.dll", NoteOf(WindowsHost(tvkDwarf, tvkMsvcrt).Key),
         Needs({"KERNEL32.dll", "msvcrt.dll"}), WindowsHost(tvkDwarf, tvkMsvcrt),
         "it carries its own C++ run time and unwinder, linked in statically"},
        {"32-bit dw2 with libstdc++-6.dll and libgcc linked in",
         NoteOf(WindowsHost(tvkDwarf, tvkMsvcrt).Key),
         [] {
             // libstdc++-6.dll is imported but libgcc_s_dw2-1.dll is not, so the reason speaks of
             // the unwinder alone. In the row before both are missing, and it names the C++ run
             // time too.
             tvsModuleFacts facts = Needs({"KERNEL32.dll", "msvcrt.dll", "libstdc++-6.dll"});
             facts.bOwnUnwinderSigns = true; // as the PE reader says of every DLL
             return facts;
         }(),
         WindowsHost(tvkDwarf, tvkMsvcrt), "it carries its own unwinder, linked in statically"},
        {"32-bit dw2 with the shared run times", NoteOf(WindowsHost(tvkDwarf, tvkMsvcrt).Key),
         Needs({"KERNEL32.dll", "msvcrt.dll", "libgcc_s_dw2-1.dll", "libstdc++-6.dll"}),
         WindowsHost(tvkDwarf, tvkMsvcrt), ""},
        {"msvcrt under a ucrt note", NoteOf(ucrtKey), Needs({"KERNEL32.dll", "MSVCRT.dll"}),
         WindowsHost(tvkSeh, tvkUcrt), "the note says ucrt; the file imports MSVCRT.dll"},
        {"ucrt without a note in an msvcrt host", tvsNoteContents(),
         Needs({"KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll"}), WindowsHost(tvkSeh, tvkMsvcrt),
         "no build note, and the file imports api-ms-win-crt-runtime-l1-1-0.dll; this host uses msvcrt"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::string strReason = "stale";
        // The fourth argument says that the module is a plug-in, the fifth that the host admits a
        // static run time. The table uses true and false, the strictest pair; the calls after the
        // loop vary them.
        EXPECT_EQ(FactsFitHost(c.note, c.facts, c.host, true, false, strReason), *c.pszReason == '\0') << strReason;
        // Finding the text at position 0 makes this a comparison of the beginning, so a row may
        // give just the first part of a longer reason.
        EXPECT_EQ(strReason.rfind(c.pszReason, 0), 0u) << strReason;
    }
    // The host's switch admits a static run time, and a module that is no plug-in is not judged by it.
    std::string strReason;
    // The same facts are refused in the table as a static C++ run time and unwinder. Each of the
    // two calls below changes one or both of the flags and must turn that refusal into a fit.
    const tvsModuleFacts statically = Needs({"libc.so.6"}, {"_dl_find_object"});
    EXPECT_TRUE(FactsFitHost(NoteOf(linuxHost.Key), statically, linuxHost, true, true, strReason)) << strReason;
    EXPECT_TRUE(FactsFitHost(NoteOf(linuxHost.Key), statically, linuxHost, false, false, strReason)) << strReason;
}

TEST(tvsModuleFactsTest, TheElfReaderReadsARealModuleAndRefusesDamagedOnes)
{
    const std::vector<unsigned char> bytes = TOV::Test::ReadBytes(TOV_PATH_plUpcase);
    // Stops the test here if the file is missing or too short, because the header is later copied
    // out of these bytes without another check.
    ASSERT_GT(bytes.size(), sizeof(ElfW(Ehdr)));
    Platform::MemorySource source(bytes.data(), bytes.size());
    tvsModuleFacts facts;
    std::string strReason;
    ASSERT_TRUE(Platform::ElfDependencyReader(source).Read(facts, strReason)) << strReason;
    EXPECT_TRUE(facts.bRead);
    // These facts hold for a module linked in the ordinary way with GCC's shared run times. A
    // build against libc++ or with static run times would fail here.
    EXPECT_EQ(facts.strCxxFile, "libstdc++.so.6");
    EXPECT_NE(facts.uNeeds & tvnUnwinder, 0u);
    EXPECT_TRUE(facts.bNewStringAbi);
    EXPECT_FALSE(facts.bOldStringAbi || facts.bDebugContainers || facts.bOwnUnwinderSigns);
    // Versions are stored as the last number plus 2, so 2 is the least value a numbered
    // GLIBCXX_3.4 version can give, and 0 would mean that none was found.
    EXPECT_GE(facts.uGlibcxx, 2u);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The example is built with this build's sanitizers, and needs their run times.
    EXPECT_NE(facts.uSanitizerFiles | facts.uSanitizerImports, 0u);
#else
    EXPECT_EQ(facts.uSanitizerFiles | facts.uSanitizerImports, 0u);
#endif

    // Copies with one field changed: the dynamic entries are found by their tags.
    ElfW(Ehdr) header;
    // Copied rather than cast, since a byte buffer promises nothing about the alignment of a
    // header or the entries inside it.
    std::memcpy(&header, bytes.data(), sizeof header);
    std::uint64_t dynamicAt = 0;
    std::uint64_t dynamicSize = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_DYNAMIC) {
            // Takes the offset in the file, not the virtual address, because the copies are
            // patched as files and are never loaded.
            dynamicAt = segment.p_offset;
            dynamicSize = segment.p_filesz;
        }
    }
    // With no dynamic section found, patched() would walk an empty range and return unchanged
    // copies.
    ASSERT_NE(dynamicAt, 0u);
    // Returns a copy of the module in which the first dynamic entry with this tag has the new
    // value. Later entries with the same tag stay as they are, which matters for DT_NEEDED, as a
    // module usually has several. A tag that is not there leaves the copy whole, and its row then
    // fails because the reader accepts it.
    const auto patched = [&](std::int64_t tag, std::uint64_t value) {
        std::vector<unsigned char> copy = bytes;
        // The bound asks for a whole entry before the end of the section: at 16 bytes an entry, a
        // section of 40 bytes would give two and leave the last 8 alone.
        for (std::uint64_t at = dynamicAt; at + sizeof(ElfW(Dyn)) <= dynamicAt + dynamicSize; at += sizeof(ElfW(Dyn))) {
            ElfW(Dyn) entry;
            std::memcpy(&entry, copy.data() + at, sizeof entry);
            if (entry.d_tag == tag) {
                // d_val and d_ptr share the same storage, so this also sets entries that hold an
                // address, such as DT_STRTAB.
                entry.d_un.d_val = value;
                std::memcpy(copy.data() + at, &entry, sizeof entry);
                break;
            }
        }
        return copy;
    };
    // Beyond any module, and still a value of a 32-bit dynamic entry.
    const std::uint64_t kFar = std::uint64_t{1} << (sizeof(void*) == 8 ? 40 : 30);
    // Each row reaches a later step of the reader: the header, the place of the dynamic section,
    // the size and then the address of the string table, and last an offset into it. The 20-byte
    // copy still has the ELF magic but not a whole header. For DT_NEEDED the value is an offset
    // into the strings, so 1 << 20 points a mebibyte past their start.
    const struct {
        const char* pszName;
        std::vector<unsigned char> bytes;
        const char* pszReason;
    } aCases[] = {
        {"cut in its header", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 20),
         "not an ELF file of this process's class and byte order"},
        {"cut before the dynamic section",
         std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dynamicAt)),
         "the dynamic section lies outside the file"},
        {"a huge string table", patched(DT_STRSZ, kFar),
         "the dynamic string table is larger than any module's"},
        {"strings nowhere", patched(DT_STRTAB, kFar),
         "the dynamic string table lies outside the file-backed part of the loaded segments"},
        {"a needed file outside the strings", patched(DT_NEEDED, std::uint64_t{1} << 20),
         "a DT_NEEDED entry lies outside the dynamic string table"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Platform::MemorySource damaged(c.bytes.data(), c.bytes.size());
        tvsModuleFacts untouched;
        std::string strWhy;
        EXPECT_FALSE(Platform::ElfDependencyReader(damaged).Read(untouched, strWhy));
        EXPECT_EQ(strWhy, c.pszReason);
        // A refused file must not leave facts marked as read, or FactsFitHost would judge the
        // module by half-filled ones.
        EXPECT_FALSE(untouched.bRead);
    }
}
