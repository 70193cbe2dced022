// The reader of Windows modules on images made up here, in either class: a DLL passes with its
// entry points, code and note, each damage is refused with its reason, and the import names are
// read as far as the file holds them.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tovBuildNote.h>

#include "format/tovMemorySource.h"
#include "format/tovPeReader.h"

using namespace TOV;
using Platform::PeReader;
using Platform::PeTarget;

namespace {

// Machine number, optional header magic, and the two names a refusal quotes: pszMachine after
// "another machine than", pszClass after "not". The numbers are also written out here so that the
// image and the expectation share one source for the machine.
constexpr PeTarget kAmd64 = {0x8664, 0x20B, "x86-64", "PE32+"};
constexpr PeTarget kI386 = {0x014C, 0x10B, "x86", "PE32"};
constexpr unsigned kAllEntries = Platform::kExportsGetInfo | Platform::kExportsInitialize |
                                 Platform::kExportsRun | Platform::kExportsShutdown;

// A small DLL as a linker lays one out, written at the offsets the format documents (not
// through the reader's own declarations, which it checks): the headers in the first 0x200
// bytes, then .text, .rdata with the export directory, .idata with the import directory and
// .tovnote with a build note.
class tvcPeImage {
public:
    static constexpr std::uint32_t kNtAt = 0x80;
    static constexpr std::uint32_t kSizeOfHeaders = 0x200;
    static constexpr std::uint32_t kText = 0x1000;    // RVA; its file bytes at 0x200
    static constexpr std::uint32_t kExports = 0x2000; // .rdata, at 0x400
    static constexpr std::uint32_t kImports = 0x3000; // .idata, at 0x600, 0x400 long

    // The buffer starts as zeros, and much of the image depends on that: names written by Put end
    // at the zeros already there, unset header fields read as 0, and the third import descriptor
    // stays empty and ends the list.
    explicit tvcPeImage(bool b64) : m_b64(b64), m_vecBytes(0xC00, 0)
    {
        Put(0, "MZ");
        Put32(0x3C, kNtAt);
        // The length is given because the signature holds two zero bytes, at which a plain C
        // string would end.
        Put(kNtAt, std::string("PE\0\0", 4));
        Put16(kNtAt + 4, b64 ? kAmd64.uMachine : kI386.uMachine);
        Put16(kNtAt + 6, 4); // sections
        // The optional header's size: 112 or 96 fixed bytes and 16 directories of 8 bytes, hence
        // 240 or 224. The section table follows directly after it, so this value has to agree with
        // SectionAt.
        Put16(kNtAt + 20, b64 ? 240 : 224);
        Put16(kNtAt + 22, 0x2022); // executable image, large addresses, DLL
        Put16(OptionalAt(), b64 ? 0x20B : 0x10B);
        Put32(OptionalAt() + 56, 0x5000); // SizeOfImage
        Put32(OptionalAt() + 60, kSizeOfHeaders);
        // Bounds which directories count as present. Damage rows lower it to 0, which hides both
        // tables, and an import row to 1, which leaves the export directory only.
        Put32(CountAt(), 16);
        Directory(0, kExports, 0x100);
        Directory(1, kImports, 60);
        // Of the four sections only this one has the execute flag 0x20000000, so it alone can hold
        // a valid entry point. Its virtual size of 0x100 differs from its 0x200 bytes in the file,
        // which lets a test tell which of them is reported.
        Section(0, ".text", kText, 0x100, 0x200, 0x200, 0x60000020);
        Section(1, ".rdata", kExports, 0x200, 0x400, 0x200, 0x40000040);
        Section(2, ".idata", kImports, 0x400, 0x600, 0x400, 0xC0000040);
        constexpr tvsBuildNote note = MakeBuildNote();
        // The virtual size is the note's exact size, while the file gives it 0x200 bytes, up to
        // the end of the buffer at 0xC00. The note must not outgrow that room, as the copy below
        // is not bounded.
        Section(3, ".tovnote", 0x4000, sizeof note, 0xA00, 0x200, 0x40000040);
        std::memcpy(&m_vecBytes[0xA00], &note, sizeof note);

        // The four entry points, each 16 bytes into the code.
        Put32(At(kExports) + 20, 4); // NumberOfFunctions
        Put32(At(kExports) + 24, 4); // NumberOfNames
        // Three parallel tables follow: function addresses at +0x40, name addresses at +0x60 and
        // 16-bit ordinals at +0x80. A name's index picks its ordinal, and the ordinal picks the
        // function, so damage to any one of them breaks the lookup.
        Put32(At(kExports) + 28, kExports + 0x40);
        Put32(At(kExports) + 32, kExports + 0x60);
        Put32(At(kExports) + 36, kExports + 0x80);
        // In ascending order, as the format requires of export names. Index 2 is tovRun: its
        // address is at +0x48, its name pointer at +0x68, its ordinal at +0x84 and its text at
        // +0xC0, the places the damage rows overwrite.
        const char* const apszNames[] = {"tovGetInfo", "tovInitialize", "tovRun", "tovShutdown"};
        for (std::uint32_t i = 0; i < 4; ++i) {
            Put32(At(kExports + 0x40) + 4 * i, kText + 16 * i);
            Put32(At(kExports + 0x60) + 4 * i, kExports + 0xA0 + 0x10 * i);
            Put16(At(kExports + 0x80) + 2 * i, static_cast<std::uint16_t>(i));
            Put(At(kExports + 0xA0) + 0x10 * i, apszNames[i]);
        }
        Import(0, kImports + 0x100, "KERNEL32.dll");
        Import(1, kImports + 0x120, "fxHelper.dll");
    }

    std::uint32_t OptionalAt() const { return kNtAt + 24; }
    // The directory count is the last field before the directories. It sits 16 bytes later in
    // PE32+, because the four stack and heap sizes before it are 8 bytes wide instead of 4.
    std::uint32_t CountAt() const { return OptionalAt() + (m_b64 ? 108 : 92); }
    std::uint32_t SectionAt(unsigned i) const { return OptionalAt() + (m_b64 ? 240 : 224) + 40 * i; }
    // The file offset of an RVA in one of the data sections.
    static std::uint32_t At(std::uint32_t uRva)
    {
        // 0x3100 becomes 0x700 and 0x2060 becomes 0x460. Only addresses in .rdata and .idata may
        // be passed: one in .text would wrap around below zero, and one in .tovnote would land
        // past the buffer.
        return uRva >= kImports ? uRva - kImports + 0x600 : uRva - kExports + 0x400;
    }

    // Writes little-endian byte by byte, whatever the host's order. The position is not checked,
    // here or in the other writers, so a caller must stay within the 0xC00 bytes.
    void Put16(std::uint32_t at, std::uint32_t value)
    {
        m_vecBytes[at] = static_cast<unsigned char>(value);
        m_vecBytes[at + 1] = static_cast<unsigned char>(value >> 8);
    }
    void Put32(std::uint32_t at, std::uint32_t value)
    {
        Put16(at, value & 0xFFFF);
        Put16(at + 2, value >> 16);
    }
    // Writes exactly the given bytes and no terminator, so a shorter text over a longer one leaves
    // the old tail standing.
    void Put(std::uint32_t at, const std::string& strBytes)
    {
        std::memcpy(&m_vecBytes[at], strBytes.data(), strBytes.size());
    }
    void Directory(unsigned i, std::uint32_t uRva, std::uint32_t size)
    {
        Put32(CountAt() + 4 + 8 * i, uRva);
        Put32(CountAt() + 8 + 8 * i, size);
    }
    // Import descriptor i naming strName, written at uNameRva.
    void Import(unsigned i, std::uint32_t uNameRva, const std::string& strName)
    {
        Put32(At(kImports) + 20 * i + 12, uNameRva);
        // The terminator is written along with the name, since a test may replace a longer one:
        // "msvcrt.dll" over "KERNEL32.dll" would otherwise read as "msvcrt.dllll".
        Put(At(uNameRva), std::string(strName.c_str(), strName.size() + 1));
    }
    void Section(unsigned i, const char* pszName, std::uint32_t uRva, std::uint32_t uVirtualSize,
                 std::uint32_t uRawAt, std::uint32_t uRawSize, std::uint32_t uFlags)
    {
        // The name field is 8 bytes wide; ".tovnote" fills it completely and has no terminator.
        Put(SectionAt(i), pszName);
        Put32(SectionAt(i) + 8, uVirtualSize);
        Put32(SectionAt(i) + 12, uRva);
        Put32(SectionAt(i) + 16, uRawSize);
        Put32(SectionAt(i) + 20, uRawAt);
        Put32(SectionAt(i) + 36, uFlags);
    }

    std::vector<unsigned char>& Bytes() { return m_vecBytes; }

    // Source and reader are made anew for each call, as in the two methods below, so bytes changed
    // between calls are seen by the next one.
    Platform::ModuleInspection Inspect(const PeTarget& target)
    {
        Platform::MemorySource source(m_vecBytes.data(), m_vecBytes.size());
        return PeReader(source).Inspect(target);
    }
    std::vector<std::string> ImportedModuleNames()
    {
        Platform::MemorySource source(m_vecBytes.data(), m_vecBytes.size());
        return PeReader(source).ImportedModuleNames();
    }
    tvsModuleFacts ReadFacts()
    {
        Platform::MemorySource source(m_vecBytes.data(), m_vecBytes.size());
        return PeReader(source).ReadFacts();
    }

private:
    // Fixes where the class-dependent fields lie. It does not follow the magic in the bytes, so a
    // test can overwrite the magic and still address the original layout.
    bool m_b64;
    std::vector<unsigned char> m_vecBytes;
};

class tovPeReaderTest : public testing::TestWithParam<bool> {
protected:
    tvcPeImage m_Image{GetParam()};
    // Both operands are lvalues of one type, so the reference binds to the namespace constant
    // itself and not to a temporary.
    const PeTarget& m_Own = GetParam() ? kAmd64 : kI386;
    const PeTarget& m_Other = GetParam() ? kI386 : kAmd64;
};

TEST_P(tovPeReaderTest, ADllOfTheTargetsKindIsLoadableWithItsEntryPointsCodeAndNote)
{
    const Platform::ModuleInspection result = m_Image.Inspect(m_Own);
    ASSERT_TRUE(result.bLoadable) << result.strReason;
    EXPECT_EQ(result.uExports, kAllEntries);
    ASSERT_EQ(result.vecCode.size(), 1u);
    EXPECT_EQ(result.vecCode[0].uStart, tvcPeImage::kText);
    // The virtual size, not the 0x200 bytes the section takes in the file.
    EXPECT_EQ(result.vecCode[0].uSize, 0x100u);
    EXPECT_TRUE(result.Note.bFound);
    EXPECT_EQ(result.uVolume, 0u);

    // Another process's kind is refused by its machine first.
    const Platform::ModuleInspection other = m_Image.Inspect(m_Other);
    EXPECT_FALSE(other.bLoadable);
    EXPECT_NE(other.strReason.find("another machine than " + std::string(m_Other.pszMachine)), std::string::npos)
        << other.strReason;
}

struct tvsDamageCase {
    const char* pszLabel;
    // Applied to a freshly built image, which is intact except for this change.
    std::function<void(tvcPeImage&)> damage;
    const char* pszReason; // part of the refusal, or null: still loadable
    unsigned uExports;     // when still loadable
};

// Each row breaks one thing and leaves the rest valid, so the reason can be traced to it. Sizes
// are chosen to just miss: .rdata moved to 0xB00 ends at 0xD00 in a file of 0xC00, an image size
// of 0x4000 leaves out .tovnote, which starts there, and an export directory at 0x21F0 has 16
// bytes left of the 40 its structure needs. An address counts as forwarded when it points into the
// export directory itself, here 0x20A0 within 0x2000 to 0x2100.
const tvsDamageCase g_aDamageCases[] = {
    {"NoMzSignature", [](tvcPeImage& i) { i.Put(0, "XZ"); }, "no MZ header", 0},
    {"PeHeaderPastTheEnd", [](tvcPeImage& i) { i.Put32(0x3C, 0xFFFFFFF0); }, "no PE header", 0},
    {"NotADll", [](tvcPeImage& i) { i.Put16(tvcPeImage::kNtAt + 22, 0x0022); }, "not a DLL", 0},
    {"NotAnImage", [](tvcPeImage& i) { i.Put16(tvcPeImage::kNtAt + 22, 0x2020); }, "not a DLL", 0},
    {"NoOptionalHeader", [](tvcPeImage& i) { i.Put16(tvcPeImage::kNtAt + 20, 1); }, "the optional header", 0},
    {"OptionalHeaderWithoutDirectories", [](tvcPeImage& i) { i.Put16(tvcPeImage::kNtAt + 20, 90); },
     "the optional header", 0},
    {"HeadersPastTheEnd", [](tvcPeImage& i) { i.Put32(i.OptionalAt() + 60, 0x10000); }, "the headers", 0},
    {"SectionTablePastTheEnd", [](tvcPeImage& i) { i.Put16(tvcPeImage::kNtAt + 6, 0xFFFF); },
     "the section table", 0},
    {"SectionPastTheEnd", [](tvcPeImage& i) { i.Put32(i.SectionAt(1) + 20, 0xB00); },
     "a section ends past the end of the file", 0},
    {"SectionOutsideTheImage", [](tvcPeImage& i) { i.Put32(i.OptionalAt() + 56, 0x4000); },
     "a section lies outside the image", 0},
    {"ExportDirectoryOutsideTheFile", [](tvcPeImage& i) { i.Directory(0, 0x7FFF0000, 0x100); },
     "the export directory lies outside", 0},
    {"ExportDirectoryCutByItsSection", [](tvcPeImage& i) { i.Directory(0, tvcPeImage::kExports + 0x1F0, 0x10); },
     "the export directory lies outside", 0},
    {"ExportNamesOutside", [](tvcPeImage& i) { i.Put32(tvcPeImage::At(tvcPeImage::kExports) + 32, 0x9000); },
     "the export names lie outside", 0},
    {"NameCountPastTheFile", [](tvcPeImage& i) { i.Put32(tvcPeImage::At(tvcPeImage::kExports) + 24, 0xFFFFFFFF); },
     "the export names lie outside", 0},
    {"AnExportNameOutside", [](tvcPeImage& i) { i.Put32(tvcPeImage::At(tvcPeImage::kExports + 0x60), 0x9000); },
     "an export name lies outside", 0},
    {"OrdinalPastTheFunctions", [](tvcPeImage& i) { i.Put16(tvcPeImage::At(tvcPeImage::kExports + 0x84), 9); },
     "the address of tovRun lies outside", 0},
    {"EntryPointForwarded",
     [](tvcPeImage& i) { i.Put32(tvcPeImage::At(tvcPeImage::kExports + 0x48), tvcPeImage::kExports + 0xA0); },
     "tovRun is forwarded", 0},
    {"EntryPointInData",
     [](tvcPeImage& i) { i.Put32(tvcPeImage::At(tvcPeImage::kExports + 0x4C), tvcPeImage::kImports); },
     "tovShutdown does not lie in executable code", 0},
    {"CodeNotExecutable", [](tvcPeImage& i) { i.Put32(i.SectionAt(0) + 36, 0x40000040); },
     "tovGetInfo does not lie in executable code", 0},
    {"NoteDamaged", [](tvcPeImage& i) { i.Put32(0xA00, 0x1000); }, "a damaged build note", 0},
    // Still loadable: what is not there is not read.
    {"NoExportDirectory", [](tvcPeImage& i) { i.Directory(0, 0, 0); }, nullptr, 0},
    {"NoDirectoriesCounted", [](tvcPeImage& i) { i.Put32(i.CountAt(), 0); }, nullptr, 0},
    {"RunRenamed", [](tvcPeImage& i) { i.Put(tvcPeImage::At(tvcPeImage::kExports + 0xC0), "tovRuN"); }, nullptr,
     kAllEntries & ~Platform::kExportsRun},
    {"RunNamedLonger", [](tvcPeImage& i) { i.Put(tvcPeImage::At(tvcPeImage::kExports + 0xC0), "tovRunX"); },
     nullptr, kAllEntries & ~Platform::kExportsRun},
    // A name that ends at its section's end is compared in the room there is.
    {"NameAtTheSectionsEnd",
     [](tvcPeImage& i) {
         // Redirects the third name pointer to 0x21F9. The 7 bytes of "tovRun" with its terminator
         // then end exactly at 0x2200, the end of .rdata, so comparing with a longer name such as
         // tovInitialize must not demand more bytes than remain.
         i.Put32(tvcPeImage::At(tvcPeImage::kExports + 0x68), tvcPeImage::kExports + 0x1F9);
         i.Put(tvcPeImage::At(tvcPeImage::kExports + 0x1F9), std::string("tovRun\0", 7));
     },
     nullptr, kAllEntries},
};

TEST_P(tovPeReaderTest, DamagedImagesAreRefusedWithTheReason)
{
    for (const tvsDamageCase& row : g_aDamageCases) {
        SCOPED_TRACE(row.pszLabel);
        // A new image for each row, so that damages do not add up.
        tvcPeImage image(GetParam());
        row.damage(image);
        const Platform::ModuleInspection result = image.Inspect(m_Own);
        // A loadable row also checks which entry points were found: a missing or renamed one
        // clears its bit without making the module unloadable.
        if (row.pszReason == nullptr) {
            EXPECT_TRUE(result.bLoadable) << result.strReason;
            EXPECT_EQ(result.uExports, row.uExports);
        } else {
            EXPECT_FALSE(result.bLoadable);
            EXPECT_NE(result.strReason.find(row.pszReason), std::string::npos) << result.strReason;
        }
    }
}

TEST_P(tovPeReaderTest, OtherClassIsRefusedByItsClassOnTheSameMachine)
{
    // Only the magic changes and the machine stays right, so the refusal has to come from the
    // class check.
    m_Image.Put16(m_Image.OptionalAt(), GetParam() ? 0x10B : 0x20B);
    const Platform::ModuleInspection result = m_Image.Inspect(m_Own);
    EXPECT_FALSE(result.bLoadable);
    EXPECT_EQ(result.strReason, "not " + std::string(m_Own.pszClass) + ", the class of this process");
}

struct tvsImportCase {
    const char* pszLabel;
    std::function<void(tvcPeImage&)> change;
    // The names expected in table order, up to the first entry that cannot be read; nothing after
    // that entry is listed, even if it is intact.
    std::vector<std::string> vecNames;
};

// Defined before the table that copies it: objects in one source file are initialized in order of
// definition. With its terminator it takes 260 bytes, the longest name accepted; one more
// character and the name is dropped.
const std::string g_str259(259, 'a');

const tvsImportCase g_aImportCases[] = {
    {"Intact", [](tvcPeImage&) {}, {"KERNEL32.dll", "fxHelper.dll"}},
    // Read whatever the process's kind: a dependency of a foreign module is named all the same.
    {"NotADll", [](tvcPeImage& i) { i.Put16(tvcPeImage::kNtAt + 22, 0x0022); }, {"KERNEL32.dll", "fxHelper.dll"}},
    // .idata cut to 0x300 bytes in the file, which goes on with what would complete the entry or
    // the name: the reader stops at the section's end.
    {"ThirdEntryCutByTheSectionsEnd",
     [](tvcPeImage& i) {
         // Shortens only the section's size in the file; its virtual size stays 0x400.
         i.Put32(i.SectionAt(2) + 16, 0x300);
         // The table starts at 0x32CE, so its three 20-byte entries would end at 0x330A, 10 bytes
         // past the section's end at 0x3300. The third entry's name field lies wholly beyond that
         // end; a reader that went on would list fxHelper.dll twice.
         const std::uint32_t uTable = tvcPeImage::kImports + 0x300 - 50;
         i.Directory(1, uTable, 60);
         for (std::uint32_t k = 0; k < 3; ++k)
             i.Put32(tvcPeImage::At(uTable) + 20 * k + 12, tvcPeImage::kImports + (k == 0 ? 0x100 : 0x120));
     },
     {"KERNEL32.dll", "fxHelper.dll"}},
    {"UnendedNameAtTheSectionsEnd",
     [](tvcPeImage& i) {
         i.Put32(i.SectionAt(2) + 16, 0x300);
         // The name starts at 0x32F8: "abcdefgh" lies in the section, while "ij" and the
         // terminator lie past its end.
         i.Import(1, tvcPeImage::kImports + 0x300 - 8, "abcdefghij");
     },
     {"KERNEL32.dll"}},
    {"NameOf259Characters", [](tvcPeImage& i) { i.Import(1, tvcPeImage::kImports + 0x200, g_str259); },
     {"KERNEL32.dll", g_str259}},
    {"NameOf260Characters", [](tvcPeImage& i) { i.Import(1, tvcPeImage::kImports + 0x200, g_str259 + "a"); },
     {"KERNEL32.dll"}},
    {"EmptyName", [](tvcPeImage& i) { i.Import(0, tvcPeImage::kImports + 0x100, ""); }, {}},
    {"NameOutsideTheFile", [](tvcPeImage& i) { i.Put32(tvcPeImage::At(tvcPeImage::kImports) + 32, 0x9000); },
     {"KERNEL32.dll"}},
    // The loader maps the headers too: a table there is read like any other.
    {"TableInTheHeaders",
     [](tvcPeImage& i) {
         // In the headers an RVA equals the file offset, so 0x40 is used directly; At would not
         // map it. The two entries end at 0x68, short of the PE header at 0x80, and the second
         // stays zero and ends the list.
         i.Directory(1, 0x40, 40);
         i.Put32(0x40 + 12, tvcPeImage::kImports + 0x120);
     },
     {"fxHelper.dll"}},
    {"NoImportDirectory", [](tvcPeImage& i) { i.Directory(1, 0, 0); }, {}},
    {"OnlyTheExportDirectoryCounted", [](tvcPeImage& i) { i.Put32(i.CountAt(), 1); }, {}},
    {"NoPeSignature", [](tvcPeImage& i) { i.Put(tvcPeImage::kNtAt, "PX"); }, {}},
    {"OptionalHeaderOfNeitherClass", [](tvcPeImage& i) { i.Put16(i.OptionalAt(), 0x107); }, {}},
    {"SectionTablePastTheEnd", [](tvcPeImage& i) { i.Put16(tvcPeImage::kNtAt + 6, 0xFFFF); }, {}},
};

TEST_P(tovPeReaderTest, ImportNamesAreReadAsFarAsTheFileHoldsThem)
{
    for (const tvsImportCase& row : g_aImportCases) {
        SCOPED_TRACE(row.pszLabel);
        tvcPeImage image(GetParam());
        row.change(image);
        // Compares the whole list, so an extra, missing or reordered name fails too.
        EXPECT_EQ(image.ImportedModuleNames(), row.vecNames);
    }
}

TEST_P(tovPeReaderTest, TheImportedRunTimesAreTheModulesFacts)
{
    // A 32-bit dw2 build with the shared run times, and one with them linked in.
    tvcPeImage image(GetParam());
    image.Import(0, tvcPeImage::kImports + 0x100, "msvcrt.dll");
    image.Import(1, tvcPeImage::kImports + 0x120, "libgcc_s_dw2-1.dll");
    // Fills the third descriptor, which is otherwise the empty one. The directory's 60 bytes are
    // now all in use, so the list ends with the directory's size.
    image.Import(2, tvcPeImage::kImports + 0x140, "libstdc++-6.dll");
    tvsModuleFacts facts = image.ReadFacts();
    EXPECT_TRUE(facts.bRead);
    // Facts come from the imported names alone, so both classes expect the same result, even with
    // a 32-bit run time's name in a PE32+ image.
    EXPECT_EQ(facts.uNeeds, tvnMsvcrt | tvnUnwinder | tvnLibstdcxx);
    EXPECT_EQ(facts.strCxxFile, "libstdc++-6.dll");
    EXPECT_EQ(facts.strCRunTimeFile, "msvcrt.dll");
    EXPECT_TRUE(facts.bOwnUnwinderSigns);
    tvcPeImage statically(GetParam());
    // Replaces fxHelper.dll and leaves KERNEL32.dll, which adds no need of its own. The name is in
    // capitals to show that case does not matter for recognition, while the file name is reported
    // as it was spelled.
    statically.Import(1, tvcPeImage::kImports + 0x120, "API-MS-WIN-CRT-RUNTIME-L1-1-0.DLL");
    facts = statically.ReadFacts();
    EXPECT_EQ(facts.uNeeds, tvnUcrt);
    EXPECT_EQ(facts.strCRunTimeFile, "API-MS-WIN-CRT-RUNTIME-L1-1-0.DLL");
}

TEST_P(tovPeReaderTest, EveryCutOfTheImageIsJudgedWithoutReadingPastIt)
{
    // Each cut a copy of exactly its length, so that a read past it leaves the heap block.
    for (std::size_t length = 0; length < m_Image.Bytes().size(); length += 7) {
        std::vector<unsigned char> cut(m_Image.Bytes().begin(), m_Image.Bytes().begin() + length);
        Platform::MemorySource source(cut.data(), cut.size());
        const Platform::ModuleInspection result = PeReader(source).Inspect(m_Own);
        EXPECT_FALSE(result.bLoadable) << length;
        EXPECT_FALSE(result.strReason.empty()) << length;
        // The results are dropped: these two calls matter only for the reads they make on a cut
        // image.
        PeReader(source).ImportedModuleNames();
        PeReader(source).ReadFacts();
    }
}

// Runs every test once per class. The suffixes are spelled out because a test name may hold only
// letters, digits and underscores, which rules out "PE32+".
INSTANTIATE_TEST_SUITE_P(Class, tovPeReaderTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Pe32Plus" : "Pe32"; });

} // namespace
