// The inspection of module files before loading: real modules pass with exactly their entry
// points, damaged copies are refused with a reason, no image crashes it, and a scan never
// loads a library that is not a plug-in.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <platform/tovPlatform.h>
#include <tov/tvcPluginServer.h>

#include "tovScratchFolder.h"
#include "tovTestChild.h"

#ifndef DT_RELR
#define DT_RELR 36
#define DT_RELRSZ 35
#endif

using namespace TOV;

namespace {

const char* const g_apszExamplePlugins[] = {TOV_EXAMPLE_PLUGINS};
const unsigned kAllEntries = Platform::kExportsGetInfo | Platform::kExportsInitialize |
                             Platform::kExportsRun | Platform::kExportsShutdown;

using TOV::Test::ReadBytes;
using TOV::Test::WriteBytes;

bool Exists(const std::string& strPath)
{
    struct stat info {};
    return stat(strPath.c_str(), &info) == 0;
}

using TOV::Test::tvcScratchFolder;

// A tiny editor of a 64- or 32-bit ELF image of this process's kind, enough to damage one
// field of a copy at a time.
class tvcElfPatch {
public:
    explicit tvcElfPatch(std::vector<unsigned char> bytes) : m_vecBytes(std::move(bytes)) {}

    template <class T> T Load(std::uint64_t offset) const
    {
        T value{};
        std::memcpy(&value, m_vecBytes.data() + offset, sizeof value);
        return value;
    }
    template <class T> void Store(std::uint64_t offset, const T& value)
    {
        std::memcpy(m_vecBytes.data() + offset, &value, sizeof value);
    }

    ElfW(Ehdr) Header() const { return Load<ElfW(Ehdr)>(0); }
    void SetHeader(const ElfW(Ehdr) & header) { Store(0, header); }
    std::uint64_t SegmentOffset(std::size_t i) const { return Header().e_phoff + i * sizeof(ElfW(Phdr)); }
    ElfW(Phdr) Segment(std::size_t i) const { return Load<ElfW(Phdr)>(SegmentOffset(i)); }
    std::size_t SegmentCount() const { return Header().e_phnum; }

    // The index of the first segment of the type, or -1.
    int FindSegment(std::uint32_t type) const
    {
        for (std::size_t i = 0; i < SegmentCount(); ++i) {
            if (Segment(i).p_type == type)
                return static_cast<int>(i);
        }
        return -1;
    }
    // The file offset of an address in a loaded segment.
    std::uint64_t FileOffset(std::uint64_t address) const
    {
        for (std::size_t i = 0; i < SegmentCount(); ++i) {
            const ElfW(Phdr) segment = Segment(i);
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
                address < segment.p_vaddr + segment.p_filesz)
                return segment.p_offset + (address - segment.p_vaddr);
        }
        ADD_FAILURE() << "address " << address << " lies in no loaded segment";
        return 0;
    }
    // The end of the loaded part of the file.
    std::uint64_t LoadedEnd() const
    {
        std::uint64_t end = 0;
        for (std::size_t i = 0; i < SegmentCount(); ++i) {
            const ElfW(Phdr) segment = Segment(i);
            if (segment.p_type == PT_LOAD)
                end = std::max<std::uint64_t>(end, segment.p_offset + segment.p_filesz);
        }
        return end;
    }
    bool HasDynamic(std::int64_t tag) const
    {
        const ElfW(Phdr) dynamic = Segment(static_cast<std::size_t>(FindSegment(PT_DYNAMIC)));
        for (std::uint64_t offset = dynamic.p_offset; offset < dynamic.p_offset + dynamic.p_filesz;
             offset += sizeof(ElfW(Dyn))) {
            if (Load<ElfW(Dyn)>(offset).d_tag == tag)
                return true;
        }
        return false;
    }
    // The file offset of the first dynamic entry with the tag.
    std::uint64_t DynamicEntry(std::int64_t tag) const
    {
        const ElfW(Phdr) dynamic = Segment(static_cast<std::size_t>(FindSegment(PT_DYNAMIC)));
        for (std::uint64_t offset = dynamic.p_offset; offset < dynamic.p_offset + dynamic.p_filesz;
             offset += sizeof(ElfW(Dyn))) {
            if (Load<ElfW(Dyn)>(offset).d_tag == tag)
                return offset;
        }
        ADD_FAILURE() << "no dynamic entry " << tag;
        return 0;
    }
    std::uint64_t DynamicValue(std::int64_t tag) const
    {
        return Load<ElfW(Dyn)>(DynamicEntry(tag)).d_un.d_val;
    }
    void SetDynamicValue(std::int64_t tag, std::uint64_t value)
    {
        ElfW(Dyn) entry = Load<ElfW(Dyn)>(DynamicEntry(tag));
        entry.d_un.d_val = value;
        Store(DynamicEntry(tag), entry);
    }
    // The file offset of the dynamic symbol named strName (the linker puts the string table
    // right after the symbol table, which bounds the walk).
    std::uint64_t Symbol(const std::string& strName) const
    {
        const std::uint64_t symtab = FileOffset(DynamicValue(DT_SYMTAB));
        const std::uint64_t strtab = FileOffset(DynamicValue(DT_STRTAB));
        for (std::uint64_t offset = symtab; offset + sizeof(ElfW(Sym)) <= strtab;
             offset += sizeof(ElfW(Sym))) {
            const auto* pszName =
                reinterpret_cast<const char*>(m_vecBytes.data() + strtab + Load<ElfW(Sym)>(offset).st_name);
            if (strName == pszName)
                return offset;
        }
        ADD_FAILURE() << "no symbol " << strName;
        return 0;
    }
    // The file offset of the first relocation of the table the tag names.
    std::uint64_t FirstRelocation(std::int64_t tag) const { return FileOffset(DynamicValue(tag)); }
    // The index of the symbol at a file offset Symbol gave, and the file offset of symbol i.
    std::uint64_t SymbolIndex(std::uint64_t offset) const
    {
        return (offset - FileOffset(DynamicValue(DT_SYMTAB))) / sizeof(ElfW(Sym));
    }
    std::uint64_t SymbolAt(std::uint64_t index) const
    {
        return FileOffset(DynamicValue(DT_SYMTAB)) + index * sizeof(ElfW(Sym));
    }
    // The file offset of the first relocation of the PLT table that names the symbol.
    std::uint64_t PltRelocationOf(const std::string& strName) const
    {
        const std::uint64_t symbol = SymbolIndex(Symbol(strName));
        const std::uint64_t first = FirstRelocation(DT_JMPREL);
        for (std::uint64_t at = first; at < first + DynamicValue(DT_PLTRELSZ); at += sizeof(ElfW(Rela))) {
            if (ELF64_R_SYM(Load<ElfW(Rela)>(at).r_info) == symbol)
                return at;
        }
        ADD_FAILURE() << "no PLT relocation of " << strName;
        return first;
    }
    // PLT relocation i as the reasons name it: an entry of DT_RELA where the linker counts the
    // PLT relocations into that table too (RISC-V's does), else of DT_JMPREL.
    std::string PltRelocation(std::uint64_t i) const
    {
        const std::uint64_t rela = DynamicValue(DT_RELA);
        const std::uint64_t jmprel = DynamicValue(DT_JMPREL);
        if (jmprel >= rela && jmprel < rela + DynamicValue(DT_RELASZ))
            return "relocation " + std::to_string((jmprel - rela) / sizeof(ElfW(Rela)) + i) + " of DT_RELA";
        return "relocation " + std::to_string(i) + " of DT_JMPREL";
    }

    std::vector<unsigned char>& Bytes() { return m_vecBytes; }
    const std::vector<unsigned char>& Bytes() const { return m_vecBytes; }

private:
    std::vector<unsigned char> m_vecBytes;
};

using TOV::Test::RunInChild;
using TOV::Test::tvsChildOutcome;

// ---- Real modules -----------------------------------------------------------------------

TEST(tovModuleCheckTest, ExamplePluginsAreLoadableWithExactlyTheirEntryPoints)
{
    for (const char* pszPath : g_apszExamplePlugins) {
        SCOPED_TRACE(pszPath);
        const Platform::ModuleInspection inspected = Platform::InspectModule(pszPath);
        ASSERT_TRUE(inspected.bLoadable) << inspected.strReason;
        EXPECT_EQ(inspected.uExports, kAllEntries);
        EXPECT_TRUE(inspected.strReason.empty());
        ASSERT_FALSE(inspected.vecCode.empty());
        struct stat info {};
        ASSERT_EQ(stat(pszPath, &info), 0);
        EXPECT_EQ(inspected.uVolume, static_cast<std::uint64_t>(info.st_dev));
        EXPECT_EQ(inspected.uFileIndex, static_cast<std::uint64_t>(info.st_ino));

        // The image in memory gets the same verdict, without an identity.
        const std::vector<unsigned char> bytes = ReadBytes(pszPath);
        const Platform::ModuleInspection image = Platform::InspectModuleImage(bytes.data(), bytes.size());
        EXPECT_TRUE(image.bLoadable) << image.strReason;
        EXPECT_EQ(image.uExports, inspected.uExports);
        EXPECT_EQ(image.vecCode.size(), inspected.vecCode.size());
        EXPECT_EQ(image.uFileIndex, 0u);
    }
}

// The code ranges found before loading are where the loader puts the entry points.
TEST(tovModuleCheckTest, CodeRangesHoldTheLoadedEntryPoints)
{
    const Platform::ModuleInspection inspected = Platform::InspectModule(TOV_PATH_plUpcase);
    ASSERT_TRUE(inspected.bLoadable) << inspected.strReason;
    std::string strReason;
    void* hModule = Platform::ModuleLoad(TOV_PATH_plUpcase, inspected, strReason);
    ASSERT_NE(hModule, nullptr) << strReason;
    for (const char* pszName : {"tovGetInfo", "tovInitialize", "tovRun", "tovShutdown"}) {
        void* pEntry = Platform::ModuleSymbol(hModule, pszName);
        ASSERT_NE(pEntry, nullptr) << pszName;
        EXPECT_TRUE(Platform::ModuleContainsCode(hModule, inspected, pEntry)) << pszName;
    }
    // Data of the process, and an image whose code ranges are somewhere else, are refused.
    static int s_data = 0;
    EXPECT_FALSE(Platform::ModuleContainsCode(hModule, inspected, &s_data));
    Platform::ModuleInspection elsewhere;
    elsewhere.vecCode = inspected.vecCode;
    for (Platform::ImageRange& range : elsewhere.vecCode)
        range.uStart += 1u << 30;
    EXPECT_FALSE(Platform::ModuleContainsCode(hModule, elsewhere, Platform::ModuleSymbol(hModule, "tovRun")));
    // More ranges than fit inside the inspection: the real ones after them still count.
    Platform::ModuleInspection many;
    for (std::size_t i = 0; i <= Platform::kInlineCodeRanges; ++i)
        many.vecCode.push_back(elsewhere.vecCode.front());
    EXPECT_FALSE(Platform::ModuleContainsCode(hModule, many, Platform::ModuleSymbol(hModule, "tovRun")));
    for (const Platform::ImageRange& range : inspected.vecCode)
        many.vecCode.push_back(range);
    EXPECT_TRUE(Platform::ModuleContainsCode(hModule, many, Platform::ModuleSymbol(hModule, "tovRun")));
    Platform::ModuleRelease(hModule);
}

TEST(tovModuleCheckTest, LibraryWithoutInitializeExportsOnlyWhatItHas)
{
    for (const char* pszPath : {TOV_PATH_fxMark, TOV_PATH_fxMarkPacked}) {
        SCOPED_TRACE(pszPath);
        const Platform::ModuleInspection inspected = Platform::InspectModule(pszPath);
        ASSERT_TRUE(inspected.bLoadable) << inspected.strReason;
        EXPECT_EQ(inspected.uExports, Platform::kExportsGetInfo | Platform::kExportsRun);
    }
}

// Every library of this process, and one it never loaded, passes as loadable and exports none
// of the entry points, without being loaded by the inspection.
TEST(tovModuleCheckTest, SystemLibrariesAreLoadableWithoutEntryPoints)
{
    std::vector<std::string> vecPaths;
    dl_iterate_phdr(
        [](dl_phdr_info* pInfo, std::size_t, void* pData) {
            if (pInfo->dlpi_name != nullptr && pInfo->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(pData)->push_back(pInfo->dlpi_name);
            return 0;
        },
        &vecPaths);
    ASSERT_FALSE(vecPaths.empty());
    for (const std::string& strPath : vecPaths) {
        SCOPED_TRACE(strPath);
        const Platform::ModuleInspection inspected = Platform::InspectModule(strPath);
        EXPECT_TRUE(inspected.bLoadable) << inspected.strReason;
        EXPECT_EQ(inspected.uExports, 0u);
    }

    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::printf), &info), 0);
    const std::string strLibc = info.dli_fname;
    const std::string strZlib = strLibc.substr(0, strLibc.rfind('/')) + "/libz.so.1";
    if (!Exists(strZlib))
        GTEST_SKIP() << "no " << strZlib;
    ASSERT_EQ(dlopen(strZlib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "libz is loaded already";
    const Platform::ModuleInspection zlib = Platform::InspectModule(strZlib);
    EXPECT_TRUE(zlib.bLoadable) << zlib.strReason;
    EXPECT_EQ(zlib.uExports, 0u);
    EXPECT_EQ(dlopen(strZlib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// ---- Refusals ---------------------------------------------------------------------------

// The name of this process's machine as the reasons give it, and a machine that is not it.
const char* OwnMachineName()
{
#if defined(__x86_64__)
    return "x86-64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv";
#else
    return nullptr;
#endif
}

struct tvsDamage {
    const char* pszName;
    std::function<void(tvcElfPatch&)> patch;
    std::string strReason;                   // the whole reason, or its start when it ends in "..."
    const char* pszBase = TOV_PATH_plUpcase; // the module a copy is made of
};

std::vector<tvsDamage> Damages()
{
    const bool bArm = std::strcmp(OwnMachineName() != nullptr ? OwnMachineName() : "", "aarch64") == 0;
    const tvcElfPatch base(ReadBytes(TOV_PATH_plUpcase)); // the module most rows damage
    std::vector<tvsDamage> vecDamages = {
        {"truncated",
         [](tvcElfPatch& elf) {
             const int last = elf.FindSegment(PT_DYNAMIC); // lies in the last loaded segment
             elf.Bytes().resize(elf.Segment(static_cast<std::size_t>(last)).p_offset);
         },
         "truncated: segment ... ends past the end of the file"},
        {"header cut short", [](tvcElfPatch& elf) { elf.Bytes().resize(40); },
         "truncated: the ELF header ends past the end of the file"},
        {"wrong machine",
         [bArm](tvcElfPatch& elf) {
             ElfW(Ehdr) header = elf.Header();
             header.e_machine = bArm ? EM_X86_64 : EM_AARCH64;
             elf.SetHeader(header);
         },
         std::string("built for ") + (bArm ? "x86-64" : "aarch64") + ", this process is " +
             (OwnMachineName() != nullptr ? OwnMachineName() : "...")},
        {"wrong class",
         [](tvcElfPatch& elf) { elf.Bytes()[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64; },
         sizeof(void*) == 8 ? "built for 32-bit code, this process is 64-bit"
                            : "built for 64-bit code, this process is 32-bit"},
        {"unknown class", [](tvcElfPatch& elf) { elf.Bytes()[EI_CLASS] = 7; },
         "a damaged ELF header: unknown class 7"},
        {"an executable",
         [](tvcElfPatch& elf) {
             ElfW(Ehdr) header = elf.Header();
             header.e_type = ET_EXEC;
             elf.SetHeader(header);
         },
         "not a shared library: an executable program"},
        {"an object file",
         [](tvcElfPatch& elf) {
             ElfW(Ehdr) header = elf.Header();
             header.e_type = ET_REL;
             elf.SetHeader(header);
         },
         "not a shared library: an object file"},
        {"program headers outside",
         [](tvcElfPatch& elf) {
             ElfW(Ehdr) header = elf.Header();
             header.e_phoff = elf.Bytes().size() - 8;
             elf.SetHeader(header);
         },
         "truncated: the program header table ends past the end of the file"},
        {"program header count wraps",
         [](tvcElfPatch& elf) {
             ElfW(Ehdr) header = elf.Header();
             header.e_phoff = static_cast<decltype(header.e_phoff)>(~0ull) - 16;
             elf.SetHeader(header);
         },
         "truncated: the program header table ends past the end of the file"},
        {"segment past the end",
         [](tvcElfPatch& elf) {
             const auto i = static_cast<std::size_t>(elf.FindSegment(PT_LOAD));
             ElfW(Phdr) segment = elf.Segment(i);
             segment.p_offset = 16;
             segment.p_filesz = static_cast<decltype(segment.p_filesz)>(~0ull) - 4; // offset + size wraps around
             segment.p_memsz = segment.p_filesz;
             elf.Store(elf.SegmentOffset(i), segment);
         },
         "truncated: segment ... ends past the end of the file"},
        {"no dynamic section",
         [](tvcElfPatch& elf) {
             const auto i = static_cast<std::size_t>(elf.FindSegment(PT_DYNAMIC));
             ElfW(Phdr) segment = elf.Segment(i);
             segment.p_type = PT_NULL;
             elf.Store(elf.SegmentOffset(i), segment);
         },
         "no dynamic section"},
        {"dynamic section outside",
         [](tvcElfPatch& elf) {
             const auto i = static_cast<std::size_t>(elf.FindSegment(PT_DYNAMIC));
             ElfW(Phdr) segment = elf.Segment(i);
             segment.p_vaddr += 0x40000000;
             elf.Store(elf.SegmentOffset(i), segment);
         },
         "the dynamic section lies outside the loaded segments"},
        {"DT_SYMTAB outside", [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_SYMTAB, 0x7ffffff0); },
         "the dynamic entry DT_SYMTAB points outside the loaded segments"},
        {"DT_STRTAB outside", [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_STRTAB, 0x40000000); },
         "the dynamic entry DT_STRTAB points outside the loaded segments"},
        {"DT_STRSZ past the segment",
         [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_STRSZ, elf.DynamicValue(DT_STRSZ) + 0x100000); },
         "the dynamic entry DT_STRTAB points outside the loaded segments"},
        {"DT_GNU_HASH outside", [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_GNU_HASH, 0x40000000); },
         "the dynamic entry DT_GNU_HASH points outside the loaded segments"},
        {"GNU hash without buckets",
         [](tvcElfPatch& elf) { elf.Store<std::uint32_t>(elf.FileOffset(elf.DynamicValue(DT_GNU_HASH)), 0); },
         "the symbol hash table DT_GNU_HASH is damaged"},
        {"GNU hash bloom size not a power of two",
         [](tvcElfPatch& elf) {
             elf.Store<std::uint32_t>(elf.FileOffset(elf.DynamicValue(DT_GNU_HASH)) + 8, 3);
         },
         "the symbol hash table DT_GNU_HASH is damaged"},
        {"GNU hash bloom shift wider than the hash",
         [](tvcElfPatch& elf) {
             elf.Store<std::uint32_t>(elf.FileOffset(elf.DynamicValue(DT_GNU_HASH)) + 12, 50);
         },
         "the symbol hash table DT_GNU_HASH is damaged"},
        {"DT_RELA outside", [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_RELA, 0x40000000); },
         "the dynamic entry DT_RELA points outside the loaded segments"},
        {"DT_RELAENT wrong", [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_RELAENT, 16); },
         "the dynamic entry DT_RELAENT is 16, expected ..."},
        {"relocation target outside",
         [](tvcElfPatch& elf) {
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(elf.FirstRelocation(DT_RELA));
             rela.r_offset = 0x40000000;
             elf.Store(elf.FirstRelocation(DT_RELA), rela);
         },
         "relocation 0 of DT_RELA writes outside the loaded segments"},
        {"PLT relocation target outside",
         [](tvcElfPatch& elf) {
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(elf.FirstRelocation(DT_JMPREL));
             rela.r_offset = static_cast<decltype(rela.r_offset)>(~0ull) - 2;
             elf.Store(elf.FirstRelocation(DT_JMPREL), rela);
         },
         base.PltRelocation(0) + " writes outside the loaded segments"},
        {"relocation of a symbol past the table",
         [](tvcElfPatch& elf) {
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(elf.FirstRelocation(DT_JMPREL));
             rela.r_info = ELF64_R_INFO(0x123456, ELF64_R_TYPE(rela.r_info));
             elf.Store(elf.FirstRelocation(DT_JMPREL), rela);
         },
         base.PltRelocation(0) + " names symbol 1193046, past the end of the symbol table"},
        {"DT_PLTRELSZ past the segment",
         [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_PLTRELSZ, 0x10000000); },
         "the dynamic entry DT_JMPREL points outside the loaded segments"},
        {"DT_NEEDED name outside", [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_NEEDED, 0x100000); },
         "the dynamic entry DT_NEEDED lies outside the string table"},
        {"DT_INIT_ARRAYSZ past the image",
         [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_INIT_ARRAYSZ, 0x40000000); },
         "the dynamic entry DT_INIT_ARRAY points outside the loaded segments"},
        {"DT_VERNEED outside", [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_VERNEED, 0x40000000); },
         "the version table DT_VERNEED is damaged"},
        {"version index undefined",
         [](tvcElfPatch& elf) { elf.Store<ElfW(Half)>(elf.FileOffset(elf.DynamicValue(DT_VERSYM)) + 2, 99); },
         "symbol 1 has version 99, which no version record defines"},
        {"symbol name outside",
         [](tvcElfPatch& elf) {
             ElfW(Sym) symbol = elf.Load<ElfW(Sym)>(elf.Symbol("tovShutdown"));
             symbol.st_name = 0x7fffff;
             elf.Store(elf.Symbol("tovShutdown"), symbol);
         },
         "the name of symbol ... lies outside the string table"},
        {"entry point outside the code",
         [](tvcElfPatch& elf) {
             const std::uint64_t offset = elf.Symbol("tovRun");
             ElfW(Sym) symbol = elf.Load<ElfW(Sym)>(offset);
             symbol.st_value = elf.DynamicValue(DT_INIT_ARRAY); // data, not code
             elf.Store(offset, symbol);
         },
         "tovRun does not lie in the module's code"},
        {"entry point absolute",
         [](tvcElfPatch& elf) {
             const std::uint64_t offset = elf.Symbol("tovInitialize");
             ElfW(Sym) symbol = elf.Load<ElfW(Sym)>(offset);
             symbol.st_shndx = SHN_ABS;
             elf.Store(offset, symbol);
         },
         "tovInitialize does not lie in the module's code"},
        // The SysV hash table, and packed relocations.
        {"SysV hash without buckets",
         [](tvcElfPatch& elf) { elf.Store<std::uint32_t>(elf.FileOffset(elf.DynamicValue(DT_HASH)), 0); },
         "the symbol hash table DT_HASH is damaged", TOV_PATH_fxMarkPacked},
        {"SysV hash chains past the segment",
         [](tvcElfPatch& elf) {
             elf.Store<std::uint32_t>(elf.FileOffset(elf.DynamicValue(DT_HASH)) + 4, 0x1000000);
         },
         "the dynamic entry DT_HASH points outside the loaded segments", TOV_PATH_fxMarkPacked},
        {"SysV hash chains that loop",
         [](tvcElfPatch& elf) {
             const std::uint64_t table = elf.FileOffset(elf.DynamicValue(DT_HASH));
             const auto buckets = elf.Load<std::uint32_t>(table);
             const auto chains = elf.Load<std::uint32_t>(table + 4);
             for (std::uint32_t i = 1; i < chains; ++i)
                 elf.Store<std::uint32_t>(table + 8 + (buckets + i) * 4, i);
         },
         "the symbol hash table DT_HASH is damaged", TOV_PATH_fxMark},
    };
    // Where the run time calls an init function of its own besides the array (not on RISC-V).
    if (tvcElfPatch(ReadBytes(TOV_PATH_plUpcase)).HasDynamic(DT_INIT)) {
        vecDamages.push_back({"DT_INIT outside the code",
                              [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_INIT, elf.DynamicValue(DT_INIT_ARRAY)); },
                              "the dynamic entry DT_INIT does not lie in the module's code"});
    }
    // Where the linker packs relative relocations (Debian's binutils 2.40 does for x86 only).
    if (tvcElfPatch(ReadBytes(TOV_PATH_fxMarkPacked)).HasDynamic(DT_RELR)) {
        vecDamages.push_back({"packed relocation outside",
                              [](tvcElfPatch& elf) {
                                  elf.Store<std::uint64_t>(elf.FileOffset(elf.DynamicValue(DT_RELR)), 0x40000000);
                              },
                              "relocation 0 of DT_RELR writes outside the loaded segments", TOV_PATH_fxMarkPacked});
        vecDamages.push_back({"packed relocation table past the segment",
                              [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_RELRSZ, 0x1000000); },
                              "the dynamic entry DT_RELR points outside the loaded segments", TOV_PATH_fxMarkPacked});
    }
    return vecDamages;
}

// Whether strReason is strExpected, or starts with it up to a trailing "...", or has its
// start and end around a "..." in the middle.
bool ReasonMatches(const std::string& strReason, const std::string& strExpected)
{
    const std::size_t dots = strExpected.find("...");
    if (dots == std::string::npos)
        return strReason == strExpected;
    const std::string strHead = strExpected.substr(0, dots);
    const std::string strTail = strExpected.substr(dots + 3);
    return strReason.size() >= strHead.size() + strTail.size() &&
           strReason.compare(0, strHead.size(), strHead) == 0 &&
           strReason.compare(strReason.size() - strTail.size(), strTail.size(), strTail) == 0;
}

TEST(tovModuleCheckTest, DamagedCopiesAreRefusedWithTheirReason)
{
    if (OwnMachineName() == nullptr)
        GTEST_SKIP() << "the damaged copies are made for 64-bit x86, Arm and RISC-V hosts";
    const tvcScratchFolder folder("tovInspect");
    for (const tvsDamage& damage : Damages()) {
        SCOPED_TRACE(damage.pszName);
        const std::vector<unsigned char> original = ReadBytes(damage.pszBase);
        ASSERT_TRUE(Platform::InspectModuleImage(original.data(), original.size()).bLoadable);
        tvcElfPatch elf(original);
        damage.patch(elf);
        const std::string strPath = folder.File("damaged.so");
        WriteBytes(strPath, elf.Bytes());
        const Platform::ModuleInspection inspected = Platform::InspectModule(strPath);
        EXPECT_FALSE(inspected.bLoadable);
        EXPECT_TRUE(ReasonMatches(inspected.strReason, damage.strReason)) << inspected.strReason;
        EXPECT_EQ(inspected.uExports, 0u);
        EXPECT_TRUE(inspected.vecCode.empty());
        const Platform::ModuleInspection image =
            Platform::InspectModuleImage(elf.Bytes().data(), elf.Bytes().size());
        EXPECT_FALSE(image.bLoadable);
        EXPECT_EQ(image.strReason, inspected.strReason);
    }
}

TEST(tovModuleCheckTest, FilesThatAreNoModulesAreRefusedWithTheirReason)
{
    const tvcScratchFolder folder("tovInspect");
    WriteBytes(folder.File("text.so"), {'h', 'e', 'l', 'l', 'o', '\n'});
    WriteBytes(folder.File("empty.so"), {});
    WriteBytes(folder.File("elf.so"), {0x7f, 'E', 'L'});
    ASSERT_EQ(mkfifo(folder.File("x.so").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.File("folder.so").c_str(), 0700), 0);
    ASSERT_EQ(symlink("text.so", folder.File("link.so").c_str()), 0);
    ASSERT_EQ(symlink("x.so", folder.File("fifolink.so").c_str()), 0);
    // Devices are never opened: opening one runs its driver (a tape rewinds, a watchdog starts).
    ASSERT_EQ(symlink("/dev/zero", folder.File("zero.so").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", folder.File("null.so").c_str()), 0);
    const struct {
        const char* pszName;
        const char* pszReason;
    } cases[] = {
        {"text.so", "not an ELF file"},
        {"empty.so", "an empty file"},
        {"elf.so", "not an ELF file"},
        {"x.so", "not a regular file"},
        {"fifolink.so", "not a regular file"},
        {"zero.so", "not a regular file"},
        {"null.so", "not a regular file"},
        {"folder.so", "a folder, not a file"},
        {"link.so", "not an ELF file"}, // a link is followed to its file
        {"missing.so", "No such file or directory"},
        {"text.so/inside.so", "Not a directory"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pszName);
        const std::string strPath = folder.File(test.pszName);
        // A FIFO must not block the inspection: a hang ends the child by its alarm.
        const tvsChildOutcome outcome = RunInChild([&] {
            const Platform::ModuleInspection inspected = Platform::InspectModule(strPath);
            CHILD_CHECK(!inspected.bLoadable && inspected.strReason == test.pszReason);
            return 0;
        });
        ASSERT_EQ(outcome.iSignal, 0) << "the inspection " << outcome.Describe();
        EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe();
        const Platform::ModuleInspection inspected = Platform::InspectModule(strPath);
        EXPECT_FALSE(inspected.bLoadable);
        EXPECT_EQ(inspected.strReason, test.pszReason);
    }
    EXPECT_EQ(Platform::InspectModuleImage(nullptr, 0).strReason, "an empty file");

    // A file that cannot be opened: the reason is the system's. Checked as a user who may not
    // read it, since root may read anything.
    WriteBytes(folder.File("secret.so"), ReadBytes(TOV_PATH_plUpcase));
    ASSERT_EQ(chmod(folder.File("secret.so").c_str(), 0), 0);
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const tvsChildOutcome outcome = RunInChild([&] {
        if (geteuid() == 0)
            CHILD_CHECK(setgid(65534) == 0 && setuid(65534) == 0);
        const Platform::ModuleInspection inspected = Platform::InspectModule(folder.File("secret.so"));
        CHILD_CHECK(!inspected.bLoadable && inspected.strReason == std::strerror(EACCES));
        return 0;
    });
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe();
}

// ---- What the loader takes for granted --------------------------------------------------

// The index of the loaded segment that holds address (executable or not, as asked).
std::size_t LoadHolding(const tvcElfPatch& elf, std::uint64_t address)
{
    for (std::size_t i = 0; i < elf.SegmentCount(); ++i) {
        const ElfW(Phdr) segment = elf.Segment(i);
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
            address - segment.p_vaddr < segment.p_memsz)
            return i;
    }
    ADD_FAILURE() << "address " << address << " lies in no loaded segment";
    return 0;
}

// The first loaded segment that holds code.
std::size_t CodeSegment(const tvcElfPatch& elf)
{
    for (std::size_t i = 0; i < elf.SegmentCount(); ++i) {
        const ElfW(Phdr) segment = elf.Segment(i);
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
            return i;
    }
    ADD_FAILURE() << "no segment holds code";
    return 0;
}

// A relocation type of this machine that reaches the module's own thread-local storage.
std::uint32_t ThreadLocalRelocation()
{
#if defined(__aarch64__)
    return R_AARCH64_TLS_TPREL;
#elif defined(__riscv)
    return R_RISCV_TLS_TPREL64;
#else
    return R_X86_64_TPOFF64;
#endif
}

// This machine's relocation that has the loader call the resolver at its addend.
std::uint32_t IndirectRelocation()
{
#if defined(__aarch64__)
    return R_AARCH64_IRELATIVE;
#elif defined(__riscv)
    return R_RISCV_IRELATIVE;
#else
    return R_X86_64_IRELATIVE;
#endif
}

// A relocation type of this machine that is not the relative one.
std::uint32_t AbsoluteRelocation()
{
#if defined(__aarch64__)
    return R_AARCH64_ABS64;
#elif defined(__riscv)
    return R_RISCV_64;
#else
    return R_X86_64_64;
#endif
}

// One field each of a real module, each a copy that glibc's loader, given it, crashes or
// asserts on (the host dies with it) although every table lies where it should.
std::vector<tvsDamage> LoaderDamages()
{
    return {
        {"relocation into the code",
         [](tvcElfPatch& elf) {
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(elf.FirstRelocation(DT_RELA));
             rela.r_offset = elf.Segment(CodeSegment(elf)).p_vaddr + 64;
             elf.Store(elf.FirstRelocation(DT_RELA), rela);
         },
         "relocation 0 of DT_RELA writes into a read-only segment"},
        {"counted relocation not relative",
         [](tvcElfPatch& elf) {
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(elf.FirstRelocation(DT_RELA));
             rela.r_info = ELF64_R_INFO(0, AbsoluteRelocation());
             elf.Store(elf.FirstRelocation(DT_RELA), rela);
         },
         "relocation 0 of DT_RELA is not relative, though DT_RELACOUNT counts it"},
        {"DT_JMPREL made a second DT_RELA",
         [](tvcElfPatch& elf) {
             ElfW(Dyn) entry = elf.Load<ElfW(Dyn)>(elf.DynamicEntry(DT_JMPREL));
             entry.d_tag = DT_RELA;
             elf.Store(elf.DynamicEntry(DT_JMPREL), entry);
         },
         "the dynamic entry DT_RELA appears more than once"},
        {"DT_VERNEED without DT_VERSYM",
         [](tvcElfPatch& elf) {
             ElfW(Dyn) entry = elf.Load<ElfW(Dyn)>(elf.DynamicEntry(DT_VERSYM));
             entry.d_tag = DT_DEBUG; // a tag a library's loader ignores
             elf.Store(elf.DynamicEntry(DT_VERSYM), entry);
         },
         "the dynamic entry DT_VERNEED comes without DT_VERSYM"},
        {"data segment read-only",
         [](tvcElfPatch& elf) {
             const std::size_t i =
                 LoadHolding(elf, elf.Segment(static_cast<std::size_t>(elf.FindSegment(PT_DYNAMIC))).p_vaddr);
             ElfW(Phdr) segment = elf.Segment(i);
             segment.p_flags &= ~PF_W;
             elf.Store(elf.SegmentOffset(i), segment);
         },
         "the dynamic section lies in a read-only segment"},
        // And what a run of damaged copies found beside them.
        {"PLT table not of whole entries",
         [](tvcElfPatch& elf) { elf.SetDynamicValue(DT_PLTRELSZ, elf.DynamicValue(DT_PLTRELSZ) + 1); },
         "the dynamic entry DT_PLTRELSZ is ..., not a whole number of 24-byte entries"},
        {"relocation into the dynamic section",
         [](tvcElfPatch& elf) {
             const ElfW(Phdr) dynamic = elf.Segment(static_cast<std::size_t>(elf.FindSegment(PT_DYNAMIC)));
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(elf.FirstRelocation(DT_RELA));
             // The value of DT_INIT_ARRAY, which the loader reads once it has relocated.
             rela.r_offset = dynamic.p_vaddr + (elf.DynamicEntry(DT_INIT_ARRAY) - dynamic.p_offset) + 8;
             elf.Store(elf.FirstRelocation(DT_RELA), rela);
         },
         "relocation 0 of DT_RELA writes into the dynamic section"},
        {"thread-local relocation without thread-local storage",
         [](tvcElfPatch& elf) {
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(elf.FirstRelocation(DT_JMPREL));
             rela.r_info = ELF64_R_INFO(0, ThreadLocalRelocation());
             elf.Store(elf.FirstRelocation(DT_JMPREL), rela);
         },
         tvcElfPatch(ReadBytes(TOV_PATH_plUpcase)).PltRelocation(0) +
             " reaches thread-local storage the module does not have"},
        {"indirect relocation whose resolver is data",
         [](tvcElfPatch& elf) {
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(elf.FirstRelocation(DT_JMPREL));
             rela.r_info = ELF64_R_INFO(0, IndirectRelocation());
             rela.r_addend = static_cast<decltype(rela.r_addend)>(elf.DynamicValue(DT_INIT_ARRAY));
             elf.Store(elf.FirstRelocation(DT_JMPREL), rela);
         },
         tvcElfPatch(ReadBytes(TOV_PATH_plUpcase)).PltRelocation(0) + " names a resolver outside the module's code"},
        {"indirect function outside the code",
         [](tvcElfPatch& elf) {
             const auto rela = elf.Load<ElfW(Rela)>(elf.FirstRelocation(DT_JMPREL));
             const std::uint64_t at =
                 elf.FileOffset(elf.DynamicValue(DT_SYMTAB)) + ELF64_R_SYM(rela.r_info) * sizeof(ElfW(Sym));
             ElfW(Sym) symbol = elf.Load<ElfW(Sym)>(at);
             symbol.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_GNU_IFUNC);
             symbol.st_other = STV_HIDDEN; // bound here, not in the libraries before it
             symbol.st_shndx = 1;
             symbol.st_value = elf.DynamicValue(DT_INIT_ARRAY); // data, not code
             elf.Store(at, symbol);
         },
         "symbol ... is an indirect function whose resolver lies outside the module's code"},
        // A relocation of the PLT made a thread-local one of the function it names, which a
        // library without thread-local storage defines: the loader divides by zero.
        {"thread-local relocation of a function",
         [](tvcElfPatch& elf) {
             const std::uint64_t at = elf.PltRelocationOf("_Unwind_Resume");
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(at);
             rela.r_info = ELF64_R_INFO(ELF64_R_SYM(rela.r_info), ThreadLocalRelocation());
             elf.Store(at, rela);
         },
         "relocation ..., which is no thread-local variable"},
        // A thread-local variable the module does not define, hidden: the loader looks for it
        // in the module alone, which has no thread-local storage.
        {"thread-local variable bound here without thread-local storage",
         [](tvcElfPatch& elf) {
             const std::uint64_t at = elf.PltRelocationOf("_Unwind_Resume");
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(at);
             rela.r_info = ELF64_R_INFO(ELF64_R_SYM(rela.r_info), ThreadLocalRelocation());
             elf.Store(at, rela);
             ElfW(Sym) symbol = elf.Load<ElfW(Sym)>(elf.SymbolAt(ELF64_R_SYM(rela.r_info)));
             symbol.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_TLS);
             symbol.st_other = STV_HIDDEN;
             elf.Store(elf.SymbolAt(ELF64_R_SYM(rela.r_info)), symbol);
         },
         "relocation ... of DT_JMPREL reaches thread-local storage the module does not have"},
        // One byte of a symbol the module imports: local and an indirect function, the loader
        // calls its resolver at value 0 in the module, the ELF header.
        {"undefined symbol made a local indirect function",
         [](tvcElfPatch& elf) {
             const std::uint64_t at = elf.Symbol("__cxa_finalize");
             ElfW(Sym) symbol = elf.Load<ElfW(Sym)>(at);
             symbol.st_info = ELF64_ST_INFO(STB_LOCAL, STT_GNU_IFUNC);
             elf.Store(at, symbol);
         },
         "symbol ... is an indirect function the module does not define"},
        // What the loader reads in the mapped image must be readable there: here the program
        // headers, in the segment of the code made execute-only (one field of the program
        // header: the loader's look at them after mapping faults).
        {"code segment made execute-only",
         [](tvcElfPatch& elf) {
             const std::size_t i = LoadHolding(elf, 0);
             ElfW(Phdr) segment = elf.Segment(i);
             segment.p_flags = PF_X;
             elf.Store(elf.SegmentOffset(i), segment);
         },
         "the program headers lie in a segment that cannot be read"},
        // A segment turned PT_PHDR: the loader takes its address for the program headers'.
        {"program headers said to lie outside the image",
         [](tvcElfPatch& elf) {
             const auto i = static_cast<std::size_t>(elf.FindSegment(PT_GNU_STACK));
             ElfW(Phdr) segment = elf.Segment(i);
             segment.p_type = PT_PHDR;
             segment.p_vaddr = static_cast<decltype(segment.p_vaddr)>(sizeof(void*) == 8 ? 0x510074000000 : 0x51007400);
             elf.Store(elf.SegmentOffset(i), segment);
         },
         "the segment PT_PHDR does not lie where the program headers are loaded"},
        // Thread-local storage without an alignment (the loader divides by it), and an empty
        // block, which the loader takes for none.
        {"thread-local storage without alignment",
         [](tvcElfPatch& elf) {
             const auto i = static_cast<std::size_t>(elf.FindSegment(PT_GNU_STACK));
             ElfW(Phdr) segment = elf.Segment(i);
             segment.p_type = PT_TLS;
             segment.p_memsz = 16;
             segment.p_align = 0;
             elf.Store(elf.SegmentOffset(i), segment);
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(elf.FirstRelocation(DT_JMPREL));
             rela.r_info = ELF64_R_INFO(0, ThreadLocalRelocation());
             elf.Store(elf.FirstRelocation(DT_JMPREL), rela);
         },
         "segment ..., the thread-local storage, has no alignment or is larger in the file than in memory"},
        {"empty thread-local storage",
         [](tvcElfPatch& elf) {
             const auto i = static_cast<std::size_t>(elf.FindSegment(PT_GNU_STACK));
             ElfW(Phdr) segment = elf.Segment(i);
             segment.p_type = PT_TLS;
             segment.p_align = 8;
             elf.Store(elf.SegmentOffset(i), segment);
             ElfW(Rela) rela = elf.Load<ElfW(Rela)>(elf.FirstRelocation(DT_JMPREL));
             rela.r_info = ELF64_R_INFO(0, ThreadLocalRelocation());
             elf.Store(elf.FirstRelocation(DT_JMPREL), rela);
         },
         "relocation 0 of DT_JMPREL reaches thread-local storage the module does not have"},
    };
}

// Each refused with its reason, in the process and by a server in a child that loads it: the
// child ends normally with the refusal.
TEST(tovModuleCheckTest, WhatTheLoaderAssumesIsRefusedBeforeItRuns)
{
    if (OwnMachineName() == nullptr)
        GTEST_SKIP() << "the damaged copies are made for 64-bit x86, Arm and RISC-V hosts";
    const tvcScratchFolder folder("tovInspect");
    for (const tvsDamage& damage : LoaderDamages()) {
        SCOPED_TRACE(damage.pszName);
        tvcElfPatch elf(ReadBytes(damage.pszBase));
        damage.patch(elf);
        const Platform::ModuleInspection image =
            Platform::InspectModuleImage(elf.Bytes().data(), elf.Bytes().size());
        EXPECT_FALSE(image.bLoadable);
        EXPECT_TRUE(ReasonMatches(image.strReason, damage.strReason)) << image.strReason;
        const std::string strPath = folder.File("damaged.so");
        WriteBytes(strPath, elf.Bytes());
        const tvsChildOutcome outcome = RunInChild([&] {
            tvcPluginServer server;
            CHILD_CHECK(server.LoadPlugin(strPath, nullptr) == tvrRefused);
            CHILD_CHECK(ReasonMatches(server.GetLastReason(), damage.strReason));
            return 0;
        });
        ASSERT_EQ(outcome.iSignal, 0) << "the host " << outcome.Describe();
        EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe();
    }
}

// The rules that follow each machine's own loader (its thread-local and indirect relocation
// types, the storage and symbols they reach): given the copy unchecked, the real loader dies on
// it, or the module does as it is unloaded, so the rule refuses no module a host could have used.
TEST(tovModuleCheckTest, TheLoaderDiesOnWhatTheMachineRulesRefuse)
{
    if (OwnMachineName() == nullptr)
        GTEST_SKIP() << "the damaged copies are made for 64-bit x86, Arm and RISC-V hosts";
    const tvcScratchFolder folder("tovInspect");
    int copies = 0;
    for (const tvsDamage& damage : LoaderDamages()) {
        const std::string strName = damage.pszName;
        if (strName.find("thread-local") == std::string::npos && strName.find("indirect") == std::string::npos)
            continue;
        SCOPED_TRACE(damage.pszName);
        tvcElfPatch elf(ReadBytes(damage.pszBase));
        damage.patch(elf);
        const std::string strPath = folder.File("unchecked" + std::to_string(++copies) + ".so");
        WriteBytes(strPath, elf.Bytes());
        // Loaded and unloaded as a host would: a name the loader bound to the module's ELF header
        // (an undefined indirect function made local) is called only by the unloading.
        const tvsChildOutcome outcome = RunInChild([&] {
            void* const pModule = dlopen(strPath.c_str(), RTLD_NOW);
            if (pModule != nullptr)
                dlclose(pModule);
            return pModule != nullptr ? 0 : 2;
        });
        // A sanitizer's handler reports the crash and exits instead.
        EXPECT_TRUE(outcome.iSignal != 0 || outcome.strErr.find("Sanitizer") != std::string::npos)
            << "the loader " << outcome.Describe();
    }
    EXPECT_EQ(copies, 8);
}

#if defined(__i386__)
// 32-bit x86 keeps its relocations without addends (DT_REL): the counted relocations must be
// relative, thread-local ones need the module's own storage, and an indirect one's resolver is
// the word it writes over. Each copy is refused with its reason, and the real loader, given the
// two of its own rules unchecked, dies on it.
TEST(tovModuleCheckTest, The386RulesHoldTheirTableWithoutAddends)
{
    const tvcScratchFolder folder("tovInspect");
    const struct {
        const char* pszName;
        std::function<void(tvcElfPatch&)> patch;
        const char* pszReason;
        bool bLoaderDies;
    } aCases[] = {
        {"counted relocation not relative",
         [](tvcElfPatch& elf) {
             Elf32_Rel rel = elf.Load<Elf32_Rel>(elf.FirstRelocation(DT_REL));
             rel.r_info = ELF32_R_INFO(0, R_386_32);
             elf.Store(elf.FirstRelocation(DT_REL), rel);
         },
         "relocation 0 of DT_REL is not relative, though DT_RELCOUNT counts it", false},
        {"thread-local relocation without thread-local storage",
         [](tvcElfPatch& elf) {
             Elf32_Rel rel = elf.Load<Elf32_Rel>(elf.FirstRelocation(DT_JMPREL));
             rel.r_info = ELF32_R_INFO(0, R_386_TLS_TPOFF);
             elf.Store(elf.FirstRelocation(DT_JMPREL), rel);
         },
         "relocation 0 of DT_JMPREL reaches thread-local storage the module does not have", true},
        {"indirect relocation whose resolver is data",
         [](tvcElfPatch& elf) {
             Elf32_Rel rel = elf.Load<Elf32_Rel>(elf.FirstRelocation(DT_JMPREL));
             rel.r_info = ELF32_R_INFO(0, R_386_IRELATIVE);
             elf.Store(elf.FirstRelocation(DT_JMPREL), rel);
             elf.Store<std::uint32_t>(elf.FileOffset(rel.r_offset),
                                      static_cast<std::uint32_t>(elf.DynamicValue(DT_INIT_ARRAY)));
         },
         "relocation 0 of DT_JMPREL names a resolver outside the module's code", true},
    };
    int copies = 0;
    for (const auto& row : aCases) {
        SCOPED_TRACE(row.pszName);
        tvcElfPatch elf(ReadBytes(TOV_PATH_plUpcase));
        row.patch(elf);
        const Platform::ModuleInspection image =
            Platform::InspectModuleImage(elf.Bytes().data(), elf.Bytes().size());
        EXPECT_FALSE(image.bLoadable);
        EXPECT_EQ(image.strReason, row.pszReason);
        if (!row.bLoaderDies)
            continue;
        const std::string strPath = folder.File("unchecked" + std::to_string(++copies) + ".so");
        WriteBytes(strPath, elf.Bytes());
        // Loaded and unloaded as a host would: a name the loader bound to the module's ELF header
        // (an undefined indirect function made local) is called only by the unloading.
        const tvsChildOutcome outcome = RunInChild([&] {
            void* const pModule = dlopen(strPath.c_str(), RTLD_NOW);
            if (pModule != nullptr)
                dlclose(pModule);
            return pModule != nullptr ? 0 : 2;
        });
        EXPECT_TRUE(outcome.iSignal != 0 || outcome.strErr.find("Sanitizer") != std::string::npos)
            << "the loader " << outcome.Describe();
    }
}
#endif

// The same shapes on every module at hand and on every entry they can reach: each relocation
// aimed at the code, each counted relocation made absolute, each unique tag given twice and
// each entry a table needs taken away.
TEST(tovModuleCheckTest, LoaderShapesAreRefusedWhereverTheyAre)
{
    if (OwnMachineName() == nullptr)
        GTEST_SKIP() << "the damaged copies are made for 64-bit x86, Arm and RISC-V hosts";
    int shapes = 0;
    // Each shape is one value stored over the module in place, judged, and the bytes put back.
    tvcElfPatch elf(std::vector<unsigned char>{});
    const auto expectRefused = [&](std::uint64_t at, const auto& value, const std::string& strExpected) {
        const auto saved = elf.Load<std::decay_t<decltype(value)>>(at);
        elf.Store(at, value);
        const Platform::ModuleInspection inspected =
            Platform::InspectModuleImage(elf.Bytes().data(), elf.Bytes().size());
        EXPECT_FALSE(inspected.bLoadable);
        EXPECT_TRUE(ReasonMatches(inspected.strReason, strExpected))
            << inspected.strReason << " / " << strExpected;
        elf.Store(at, saved);
        ++shapes;
    };
    for (const char* pszModule : g_apszExamplePlugins) {
        SCOPED_TRACE(pszModule);
        elf = tvcElfPatch(ReadBytes(pszModule));
        const std::uint64_t code = elf.Segment(CodeSegment(elf)).p_vaddr;
        const ElfW(Phdr) dynamic = elf.Segment(static_cast<std::size_t>(elf.FindSegment(PT_DYNAMIC)));
        // Relocations into the code, and counted relocations that are not relative: every one
        // of a small table, some sixty spread over a large one (sanitizer builds have thousands).
        const struct {
            std::int64_t table, size;
        } tables[] = {{DT_RELA, DT_RELASZ}, {DT_JMPREL, DT_PLTRELSZ}};
        for (const auto& table : tables) {
            const std::uint64_t count = elf.DynamicValue(table.size) / sizeof(ElfW(Rela));
            const std::uint64_t relative = table.table == DT_RELA ? elf.DynamicValue(DT_RELACOUNT) : 0;

            for (std::uint64_t i = 0; i < count; i += std::max<std::uint64_t>(1, count / 60)) {
                const std::uint64_t at = elf.FirstRelocation(table.table) + i * sizeof(ElfW(Rela));
                ElfW(Rela) rela = elf.Load<ElfW(Rela)>(at);
                rela.r_offset = code + 8 * i;
                expectRefused(at, rela,
                              (table.table == DT_RELA ? "relocation " + std::to_string(i) + " of DT_RELA"
                                                      : elf.PltRelocation(i)) +
                                  " writes into a read-only segment");
                if (i < relative) {
                    rela = elf.Load<ElfW(Rela)>(at);
                    rela.r_info = ELF64_R_INFO(0, AbsoluteRelocation());
                    expectRefused(at, rela,
                                  "relocation " + std::to_string(i) +
                                      " of DT_RELA is not relative, though "
                                      "DT_RELACOUNT counts it");
                }
            }
        }
        // Each relocation that names a symbol made a thread-local one, and each symbol the
        // module imports made a local indirect function.
        for (const auto& table : tables) {
            const std::string strTable = table.table == DT_RELA ? "DT_RELA" : "DT_JMPREL";
            const std::uint64_t count = elf.DynamicValue(table.size) / sizeof(ElfW(Rela));
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t at = elf.FirstRelocation(table.table) + i * sizeof(ElfW(Rela));
                ElfW(Rela) rela = elf.Load<ElfW(Rela)>(at);
                const std::uint64_t symbol = ELF64_R_SYM(rela.r_info);
                if (symbol == 0)
                    continue;
                rela.r_info = ELF64_R_INFO(symbol, ThreadLocalRelocation());
                expectRefused(at, rela,
                              "relocation " + std::to_string(i) + " of " + strTable +
                                  " reaches thread-local storage through symbol " + std::to_string(symbol) +
                                  ", which is no thread-local variable");
            }
        }
        const std::uint64_t strtab = elf.FileOffset(elf.DynamicValue(DT_STRTAB));
        for (std::uint64_t i = 1; elf.SymbolAt(i) + sizeof(ElfW(Sym)) <= strtab; ++i) {
            ElfW(Sym) symbol = elf.Load<ElfW(Sym)>(elf.SymbolAt(i));
            if (symbol.st_shndx != SHN_UNDEF)
                continue;
            symbol.st_info = ELF64_ST_INFO(STB_LOCAL, STT_GNU_IFUNC);
            expectRefused(elf.SymbolAt(i), symbol,
                          "symbol " + std::to_string(i) + " is an indirect function the module does not define");
        }
        // Each tag the loader keeps one value of, given twice in the first spare entry, and each
        // entry a table cannot go without, renamed to one the loader ignores.
        const std::uint64_t spare = elf.DynamicEntry(DT_NULL);
        ASSERT_LT(spare + 2 * sizeof(ElfW(Dyn)), dynamic.p_offset + dynamic.p_filesz)
            << "no spare dynamic entry";
        const struct {
            std::int64_t tag;
            const char* pszName;
            const char* pszNeededBy; // the entry that cannot go without it, or null
        } tags[] = {{DT_STRTAB, "DT_STRTAB", nullptr},
                    {DT_STRSZ, "DT_STRSZ", nullptr},
                    {DT_SYMTAB, "DT_SYMTAB", nullptr},
                    {DT_GNU_HASH, "DT_GNU_HASH", nullptr},
                    {DT_RELA, "DT_RELA", nullptr},
                    {DT_RELASZ, "DT_RELASZ", "DT_RELA"},
                    {DT_RELAENT, "DT_RELAENT", "DT_RELA"},
                    {DT_JMPREL, "DT_JMPREL", "DT_PLTRELSZ"},
                    {DT_PLTRELSZ, "DT_PLTRELSZ", "DT_JMPREL"},
                    {DT_PLTREL, "DT_PLTREL", "DT_JMPREL"},
                    {DT_INIT_ARRAY, "DT_INIT_ARRAY", nullptr},
                    {DT_INIT_ARRAYSZ, "DT_INIT_ARRAYSZ", "DT_INIT_ARRAY"},
                    {DT_VERSYM, "DT_VERSYM", "DT_VERNEED"},
                    {DT_VERNEED, "DT_VERNEED", nullptr}};
        for (const auto& tag : tags) {
            SCOPED_TRACE(tag.pszName);
            const std::uint64_t at = elf.DynamicEntry(tag.tag);
            expectRefused(spare, elf.Load<ElfW(Dyn)>(at),
                          std::string("the dynamic entry ") + tag.pszName + " appears more than once");
            if (tag.pszNeededBy == nullptr)
                continue;
            ElfW(Dyn) entry = elf.Load<ElfW(Dyn)>(at);
            entry.d_tag = DT_DEBUG;
            expectRefused(at, entry,
                          std::string("the dynamic entry ") + tag.pszNeededBy + " comes without " +
                              tag.pszName);
        }
    }
    EXPECT_GT(shapes, 400);
}

// ---- Any bytes at all -------------------------------------------------------------------

// Every prefix of a real module and single-bit flips all over its loaded part: the inspection
// answers each without a crash (the sanitizer builds watch the reads), refuses every prefix
// that cuts into the loaded part, and names a reason for every refusal.
TEST(tovModuleCheckTest, AnyImageGetsAnAnswer)
{
    std::vector<unsigned char> bytes = ReadBytes(TOV_PATH_plUpcase);
    const std::uint64_t loadedEnd = tvcElfPatch(bytes).LoadedEnd();
    ASSERT_GT(loadedEnd, 0u);
    ASSERT_LE(loadedEnd, bytes.size());
    // Every length through the headers, every length around the start and end of each
    // segment, and lengths spread over the rest.
    const tvcElfPatch elf(bytes);
    std::vector<std::uint64_t> vecSizes = {loadedEnd, bytes.size()};
    for (std::uint64_t size = 0; size < std::min<std::uint64_t>(loadedEnd, 8192); ++size)
        vecSizes.push_back(size);
    for (std::size_t i = 0; i < elf.SegmentCount(); ++i) {
        const ElfW(Phdr) segment = elf.Segment(i);
        for (const std::uint64_t edge : {segment.p_offset, segment.p_offset + segment.p_filesz}) {
            for (std::uint64_t size = edge > 64 ? edge - 64 : 0; size <= edge + 64 && size <= bytes.size();
                 ++size)
                vecSizes.push_back(size);
        }
    }
    for (std::uint64_t k = 0; k < 512; ++k)
        vecSizes.push_back(loadedEnd * k / 512);
    for (const std::uint64_t size : vecSizes) {
        // A copy of exactly this size, so that a read past the end is seen by the sanitizer.
        const std::vector<unsigned char> prefix(bytes.begin(),
                                                bytes.begin() + static_cast<std::ptrdiff_t>(size));
        const Platform::ModuleInspection inspected =
            Platform::InspectModuleImage(prefix.data(), prefix.size());
        if (size < loadedEnd) {
            ASSERT_FALSE(inspected.bLoadable) << size;
            ASSERT_FALSE(inspected.strReason.empty()) << size;
        } else {
            ASSERT_TRUE(inspected.bLoadable) << size << ": " << inspected.strReason;
        }
    }
    std::mt19937 random(20261220);
    std::uniform_int_distribution<std::uint64_t> where(0, loadedEnd * 8 - 1);
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bit = where(random);
        bytes[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        const Platform::ModuleInspection inspected = Platform::InspectModuleImage(bytes.data(), bytes.size());
        ASSERT_EQ(inspected.bLoadable, inspected.strReason.empty())
            << "bit " << bit << ": " << inspected.strReason;
        refused += inspected.bLoadable ? 0 : 1;
        bytes[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    }
    EXPECT_GT(refused, 0);
    // Flips pile up: two, three and four at once.
    for (int i = 0; i < 5000; ++i) {
        std::uint64_t bits[4] = {};
        const int count = 2 + i % 3;
        for (int k = 0; k < count; ++k) {
            bits[k] = where(random);
            bytes[bits[k] / 8] ^= static_cast<unsigned char>(1u << (bits[k] % 8));
        }
        const Platform::ModuleInspection inspected = Platform::InspectModuleImage(bytes.data(), bytes.size());
        ASSERT_EQ(inspected.bLoadable, inspected.strReason.empty());
        for (int k = count - 1; k >= 0; --k)
            bytes[bits[k] / 8] ^= static_cast<unsigned char>(1u << (bits[k] % 8));
    }
    EXPECT_TRUE(Platform::InspectModuleImage(bytes.data(), bytes.size()).bLoadable);
}

// ---- The place of a file a scan holds the folder of --------------------------------------

// The place rule judges the way to the folder the scan holds open: when another folder has
// taken that folder's name since, the way to the name says nothing about the folder held.
TEST(tovModuleCheckTest, TheWayIsJudgedToTheFolderHeldNotToWhatTookItsName)
{
    const tvcScratchFolder folder("tovInspect");
    const std::string strHeld = folder.File("held");
    ASSERT_EQ(mkdir(strHeld.c_str(), 0755), 0);
    const std::string strFile = strHeld + "/plUpcase.so";
    WriteBytes(strFile, ReadBytes(TOV_PATH_plUpcase));
    for (const bool bSwapped : {false, true}) {
        SCOPED_TRACE(bSwapped ? "swapped" : "in place");
        Platform::InspectionWindow window;
        Platform::HoldScanFolder(window, strHeld);
        const Platform::ModuleInspection inspected = Platform::InspectModule(strFile, window);
        ASSERT_TRUE(inspected.bLoadable) << inspected.strReason;
        ASSERT_TRUE(inspected.bFolderSeen);
        if (bSwapped) {
            ASSERT_EQ(rename(strHeld.c_str(), folder.File("old").c_str()), 0);
            ASSERT_EQ(mkdir(strHeld.c_str(), 0755), 0);
        }
        std::string strReason;
        EXPECT_EQ(Platform::IsTrustedPlace(strFile, inspected, false, strReason, &window), !bSwapped);
        EXPECT_EQ(strReason, bSwapped ? "its folder " + strHeld + " cannot be examined: another folder took its place"
                                      : std::string()) << strReason;
    }
}

// ---- Through the server -----------------------------------------------------------------

// A scan of a folder that holds a foreign library and damaged plug-ins loads nothing, runs no
// constructor of theirs and crashes on none; asked for the foreign library by name, the server
// loads it (so the mark proves it would have shown).
TEST(tovModuleCheckTest, ScanLoadsNoForeignLibraryAndNoDamagedModule)
{
    const tvcScratchFolder folder("tovInspect");
    const std::string strMark = folder.File("mark");
    ASSERT_EQ(setenv("TOV_TEST_MARK", strMark.c_str(), 1), 0);
    const std::string strPlugins = folder.File("plugins");
    ASSERT_EQ(mkdir(strPlugins.c_str(), 0700), 0);
    WriteBytes(strPlugins + "/fxMark.so", ReadBytes(TOV_PATH_fxMark));
    std::size_t damaged = 0;
    if (OwnMachineName() != nullptr) {
        for (const tvsDamage& damage : Damages()) {
            tvcElfPatch elf(ReadBytes(damage.pszBase));
            damage.patch(elf);
            WriteBytes(strPlugins + "/damaged" + std::to_string(damaged++) + ".so", elf.Bytes());
        }
    }
    ASSERT_EQ(mkfifo((strPlugins + "/x.so").c_str(), 0600), 0);

    const tvsChildOutcome outcome = RunInChild([&] {
        tvcPluginServer server;
        const std::int32_t count = server.LoadAllPlugins(strPlugins, "*.so", nullptr);
        const std::vector<tvsPluginNote> notes = server.GetLastReport();
        CHILD_CHECK(count == 0);
        CHILD_CHECK(notes.size() == damaged + 2);
        CHILD_CHECK(!Exists(strMark));
        for (const tvsPluginNote& note : notes) {
            const bool bMark = note.strFile == strPlugins + "/fxMark.so";
            CHILD_CHECK(note.eVerdict == (bMark ? tvvNotPlugin : tvvRefused) && !note.strReason.empty());
        }
        return 0;
    });
    ASSERT_EQ(outcome.iSignal, 0) << "the scan " << outcome.Describe();
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe();
    EXPECT_FALSE(Exists(strMark)) << "a foreign library's constructor ran";

    // Each damaged copy asked for by name: refused, not crashed on.
    for (std::size_t i = 0; i < damaged; ++i) {
        const std::string strFile = strPlugins + "/damaged" + std::to_string(i) + ".so";
        const tvsChildOutcome load = RunInChild([&] {
            tvcPluginServer server;
            CHILD_CHECK(server.LoadPlugin(strFile, nullptr) == tvrRefused && !server.GetLastReason().empty());
            return 0;
        });
        ASSERT_EQ(load.iSignal, 0) << strFile << " crashed the host: " << load.Describe();
        EXPECT_TRUE(load.Succeeded()) << strFile << ": " << load.Describe();
    }

    const tvsChildOutcome load = RunInChild([&] {
        tvcPluginServer server;
        CHILD_CHECK(server.LoadPlugin(strPlugins + "/fxMark.so", nullptr) == tvrNotPlugin);
        return 0;
    });
    EXPECT_TRUE(load.Succeeded()) << load.Describe();
    EXPECT_TRUE(Exists(strMark)) << "the fixture leaves no mark when it is loaded";
    unsetenv("TOV_TEST_MARK");
}

} // namespace
