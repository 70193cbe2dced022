// The Windows platform layer under the server: the PE inspection on real and damaged images,
// loading by path with the loader's reasons and its search for dependencies, and the scans'
// rules for names (long names only, any case, byte order, UTF-8 beyond the ANSI code page).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include <tov/tovBuildNote.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvcPluginWatcher.h>
#include <tov/tvsPluginDescription.h>

#include "platform/tovPlatform.h"
#include "platform/windows/tovWideText.h"
#include "tovScratchFolder.h"
#include "tovTestProgram.h"
#include "tovTestSupport.h"

namespace fs = std::filesystem;
using TOV::Platform::InspectModule;
using TOV::Platform::InspectModuleImage;
using TOV::Platform::ModuleInspection;

namespace {

// The checks compare with this mask by equality, so a missing bit fails them as surely as one too
// many, and the damage rows derive their expectation from it by clearing a single bit.
constexpr unsigned kAllEntries = TOV::Platform::kExportsGetInfo | TOV::Platform::kExportsInitialize |
                                 TOV::Platform::kExportsRun | TOV::Platform::kExportsShutdown;

// A file that cannot be opened gives an empty vector and no error, so tests that go on to use
// fixed offsets assert the size first. Binary mode matters: in text mode the Windows run time
// would change line ends and stop at a Ctrl-Z byte.
std::vector<unsigned char> ReadBytes(const char* pszPath)
{
    std::ifstream file(fs::u8path(pszPath), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The platform layer and the server take and give their paths as UTF-8. path.string() would go
// through the narrow code page on Windows and could lose characters.
std::string Utf8(const fs::path& path)
{
    return path.u8string();
}

// An empty strPart is found in any text, an empty one included. Table rows use "" for a reason
// that is not to be compared, so where some reason must exist, that needs a check of its own.
bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

using TOV::Test::tvcScratchFolder;

// ---------------------------------------------------------------------------------------------
// Inspection

// The offsets of a real module's headers, found the way the loader finds them, and what its
// own format (PE32 or PE32+) is not: another machine and the other optional-header class.
struct tvsPeLayout {
    // Offset of the four-byte PE signature; the file header begins right behind it, at ntAt + 4.
    std::size_t ntAt;
    std::size_t optionalAt;
    std::size_t sectionsAt;
    std::size_t directoriesAt; // the optional header's data directories
    WORD nSections;
    // The 32-bit and 64-bit x86 machine types swapped: a valid value, but not the one this module
    // was built for.
    WORD wOtherMachine;
    WORD wOtherMagic;
};

// Reads without any bounds checks, so it may be given only an intact image. Values are copied out
// with memcpy because an offset in a byte vector need not be aligned for the type read there.
tvsPeLayout LayoutOf(const std::vector<unsigned char>& bytes)
{
    tvsPeLayout layout{};
    std::uint32_t uNtAt = 0;
    // In the PE format the DOS header's field at 0x3C holds the file offset of the PE signature.
    std::memcpy(&uNtAt, &bytes[0x3C], sizeof uNtAt);
    layout.ntAt = uNtAt;
    // Four signature bytes and the 20-byte file header come first: with the signature at 128 the
    // optional header starts at 152.
    layout.optionalAt = layout.ntAt + 4 + sizeof(IMAGE_FILE_HEADER);
    IMAGE_FILE_HEADER file{};
    std::memcpy(&file, &bytes[layout.ntAt + 4], sizeof file);
    // The section table follows the optional header, whose size is taken from the file because it
    // differs between PE32 and PE32+.
    layout.sectionsAt = layout.optionalAt + file.SizeOfOptionalHeader;
    layout.nSections = file.NumberOfSections;
    layout.wOtherMachine =
        file.Machine == IMAGE_FILE_MACHINE_I386 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    WORD wMagic = 0;
    std::memcpy(&wMagic, &bytes[layout.optionalAt], sizeof wMagic);
    // The image's own magic decides, not the pointer size of this test program, and the directory
    // offset below has to follow it.
    const bool bPe32Plus = wMagic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    // The wider fields of PE32+ push the data directories back: they start 112 bytes into the
    // optional header there, and 96 bytes into it in PE32.
    layout.directoriesAt = layout.optionalAt + (bPe32Plus ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                                          : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory));
    layout.wOtherMagic = bPe32Plus ? IMAGE_NT_OPTIONAL_HDR32_MAGIC : IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    return layout;
}

// Overwrites sizeof(T) bytes in place and never grows the vector, so at + sizeof(T) must lie
// within it. Callers whose value is an int expression name T themselves, since a deduced int would
// write four bytes where the field has two.
template <typename T> void Patch(std::vector<unsigned char>& bytes, std::size_t at, const T& value)
{
    std::memcpy(&bytes[at], &value, sizeof value);
}

// The reading counterpart of Patch, with the same demand that at + sizeof(T) lies within the
// bytes. T cannot be deduced here, so the caller names it.
template <typename T> T Peek(const std::vector<unsigned char>& bytes, std::size_t at)
{
    T value{};
    std::memcpy(&value, &bytes[at], sizeof value);
    return value;
}

// The same plug-in is inspected twice, from bytes in memory and by path. The inspection by path is
// then held against what the real loader maps.
TEST(tovWindowsInspectTest, AnIntactPluginIsLoadableWithItsFourEntryPointsAndItsCode)
{
    const std::vector<unsigned char> bytes = ReadBytes(TOV_PATH_plDowncase);
    ASSERT_GT(bytes.size(), 4096u);
    const ModuleInspection image = InspectModuleImage(bytes.data(), bytes.size());
    EXPECT_TRUE(image.bLoadable) << image.strReason;
    EXPECT_EQ(image.uExports, kAllEntries);
    ASSERT_FALSE(image.vecCode.empty());

    const ModuleInspection file = InspectModule(TOV_PATH_plDowncase);
    EXPECT_TRUE(file.bLoadable) << file.strReason;
    EXPECT_EQ(file.uExports, kAllEntries);
    // This check is made on the inspection by path alone, as bytes in memory have no file behind
    // them.
    EXPECT_NE(file.uFileIndex, 0u) << "the file's identity is known for the check after loading";

    // The entry points the loader hands out lie in the code the inspection found.
    HMODULE hModule = LoadLibraryW(fs::u8path(TOV_PATH_plDowncase).wstring().c_str());
    ASSERT_NE(hModule, nullptr);
    for (const char* pszName : {"tovGetInfo", "tovInitialize", "tovRun", "tovShutdown"}) {
        // The address comes from the mapped module, while the ranges it is checked against come
        // from the file. The two agree only if the inspection read the section addresses
        // correctly.
        void* pEntry = TOV::Platform::ModuleSymbol(hModule, pszName);
        EXPECT_TRUE(TOV::Platform::ModuleContainsCode(hModule, file, pEntry)) << pszName;
    }
    // A local variable's address lies on the stack, so a ModuleContainsCode that agreed to
    // everything would be noticed here.
    EXPECT_FALSE(TOV::Platform::ModuleContainsCode(hModule, file, &bytes)) << "an address outside the module";
    // Released last, because the entry addresses above mean nothing once the module is unmapped.
    FreeLibrary(hModule);
}

// Being loadable and having entry points are two separate answers: a sound DLL with none of the
// four exports is still loadable, with an empty mask.
TEST(tovWindowsInspectTest, ALibraryWithoutEntryPointsIsLoadableButExportsNone)
{
    const std::vector<unsigned char> bytes = ReadBytes(TOV_PATH_tov);
    const ModuleInspection image = InspectModuleImage(bytes.data(), bytes.size());
    EXPECT_TRUE(image.bLoadable) << image.strReason;
    EXPECT_EQ(image.uExports, 0u);
}

// One way to damage an image and what the inspection must say about it. The row's function changes
// a private copy of the bytes.
struct tvsDamageCase {
    const char* pszLabel;
    // The layout passed in was taken from the intact image, so its offsets stay right whatever the
    // function has already overwritten.
    std::function<void(std::vector<unsigned char>&, const tvsPeLayout&)> damage;
    const char* pszReason; // part of the refusal, or null: still loadable
    unsigned uExports;     // when still loadable
};

// The section that holds the entry points' code.
std::size_t TextSectionAt(const std::vector<unsigned char>& bytes, const tvsPeLayout& layout)
{
    // Section headers lie back to back, 40 bytes each, so the third one starts at sectionsAt + 80.
    for (WORD i = 0; i < layout.nSections; ++i) {
        const std::size_t at = layout.sectionsAt + i * sizeof(IMAGE_SECTION_HEADER);
        // Six bytes take in the zero after ".text", so a longer name that merely begins the same,
        // such as ".textbss", does not match.
        if (std::memcmp(&bytes[at], ".text", 6) == 0)
            return at;
    }
    return 0;
}

// Overwrites the first zero-terminated occurrence of strFrom in the raw bytes. strTo must not be
// longer than strFrom, or it would run over the terminator and into what follows. The function
// returns void because ASSERT_NE leaves it with a plain return.
void Rename(std::vector<unsigned char>& bytes, const std::string& strFrom, const std::string& strTo)
{
    // The extra character is the terminator that c_str() guarantees. With it in the search,
    // "tovRun" cannot match the start of a longer name.
    const std::string strZeroed(strFrom.c_str(), strFrom.size() + 1);
    auto it = std::search(bytes.begin(), bytes.end(), strZeroed.begin(), strZeroed.end());
    ASSERT_NE(it, bytes.end()) << strFrom;
    // The old terminator stays in place. For a shorter name strTo brings its own zero: the six
    // characters of "tovRu" and its zero cover "tovRun", leaving two zeros at the end.
    std::copy(strTo.begin(), strTo.end(), it);
}

// Each row damages one thing, so the reason can be tied to it. The export directory is the first
// data directory: its address is at directoriesAt and its size four bytes on, and a size of 0
// means no exports rather than a broken file. On 32-bit builds the expected text is "not PE32,"
// with the comma, because "not PE32" would also be found in "not PE32+".
const tvsDamageCase g_aDamageCases[] = {
    {"NoMzSignature", [](auto& b, auto&) { b[0] = 'X'; }, "no MZ header", 0},
    {"PeHeaderPastTheEnd",
     [](auto& b, auto&) { Patch<std::uint32_t>(b, 0x3C, static_cast<std::uint32_t>(b.size())); },
     "no PE header", 0},
    {"NoPeSignature", [](auto& b, auto& l) { b[l.ntAt] = 'Q'; }, "no PE header", 0},
    {"AnotherMachine", [](auto& b, auto& l) { Patch<WORD>(b, l.ntAt + 4, l.wOtherMachine); },
     "another machine", 0},
    {"AProgramNotADll",
     [](auto& b, auto& l) {
         // Characteristics is the last field of the file header, two bytes wide, with the optional
         // header's magic right behind it.
         const std::size_t at = l.ntAt + 4 + offsetof(IMAGE_FILE_HEADER, Characteristics);
         // The & yields an int, so WORD is named to keep the write to two bytes; four would also
         // wipe the magic and bring a refusal for another reason.
         Patch<WORD>(b, at, Peek<WORD>(b, at) & ~IMAGE_FILE_DLL);
     },
     "not a DLL", 0},
    {"OtherClass", [](auto& b, auto& l) { Patch<WORD>(b, l.optionalAt, l.wOtherMagic); },
     sizeof(void*) == 8 ? "not PE32+" : "not PE32,", 0},
    {"CutInHalf", [](auto& b, auto&) { b.resize(b.size() / 2); }, "truncated", 0},
    {"CutInsideTheHeaders", [](auto& b, auto& l) { b.resize(l.optionalAt + 8); }, "truncated", 0},
    {"SectionPastTheEnd",
     [](auto& b, auto& l) {
         // Changes the first section header: its data now starts 16 bytes before the end of the
         // file, so a section of more than 16 bytes runs past it.
         Patch<DWORD>(b, l.sectionsAt + offsetof(IMAGE_SECTION_HEADER, PointerToRawData),
                      static_cast<DWORD>(b.size() - 16));
     },
     "a section ends past the end of the file", 0},
    {"SectionOutsideTheImage",
     [](auto& b, auto& l) {
         // The section's place in the file stays right and only its address in memory moves, far
         // beyond the size the image declares. This tells the check of the image from the check of
         // the file.
         Patch<DWORD>(b, l.sectionsAt + offsetof(IMAGE_SECTION_HEADER, VirtualAddress), 0x7FFF0000);
     },
     "outside the image", 0},
    {"ExportDirectoryOutsideTheFile", [](auto& b, auto& l) { Patch<DWORD>(b, l.directoriesAt, 0x7FFFFF00); },
     "export directory", 0},
    {"EntryPointsOutsideExecutableCode",
     [](auto& b, auto& l) {
         // The code and the export table stay untouched; only the section's flags change, so the
         // entry points are still found but no longer count as code.
         const std::size_t at = TextSectionAt(b, l) + offsetof(IMAGE_SECTION_HEADER, Characteristics);
         Patch<DWORD>(b, at, Peek<DWORD>(b, at) & ~DWORD{IMAGE_SCN_MEM_EXECUTE});
     },
     "does not lie in executable code", 0},
    {"NoExportDirectory", [](auto& b, auto& l) { Patch<DWORD>(b, l.directoriesAt + 4, 0); }, nullptr, 0},
    {"InitializeRenamed", [](auto& b, auto&) { Rename(b, "tovInitialize", "tovInitializX"); }, nullptr,
     kAllEntries & ~TOV::Platform::kExportsInitialize},
    {"RunNamedShorter", [](auto& b, auto&) { Rename(b, "tovRun", std::string("tovRu", 6)); }, nullptr,
     kAllEntries & ~TOV::Platform::kExportsRun},
};

// Runs the inspection on bytes in memory, so the damaged images are never written to disk or given
// to the loader.
TEST(tovWindowsInspectTest, DamagedImagesAreRefusedWithTheReason)
{
    const std::vector<unsigned char> intact = ReadBytes(TOV_PATH_plDowncase);
    ASSERT_GT(intact.size(), 4096u);
    // Taken once, before any damage: LayoutOf could not find its way through an image whose
    // headers are already broken.
    const tvsPeLayout layout = LayoutOf(intact);
    for (const tvsDamageCase& row : g_aDamageCases) {
        SCOPED_TRACE(row.pszLabel);
        // A fresh copy for each row, so that one row's damage cannot cause the next row's refusal.
        std::vector<unsigned char> bytes = intact;
        row.damage(bytes, layout);
        const ModuleInspection result = InspectModuleImage(bytes.data(), bytes.size());
        // A null reason marks damage that leaves a loadable module with fewer entry points, so the
        // export mask is compared instead of a text.
        if (row.pszReason == nullptr) {
            EXPECT_TRUE(result.bLoadable) << result.strReason;
            EXPECT_EQ(result.uExports, row.uExports);
        } else {
            EXPECT_FALSE(result.bLoadable);
            EXPECT_TRUE(Contains(result.strReason, row.pszReason)) << result.strReason;
        }
    }
}

TEST(tovWindowsInspectTest, OnlyRegularFilesAreInspected)
{
    tvcScratchFolder folder;
    fs::create_directory(folder.Path() / "d.dll");
    // Has the MZ signature but no PE header: 128 bytes in all, with spaces at 0x3C. Read as an
    // offset they give 0x20202020, about 539 million, far past the end of the file.
    const fs::path pathText = folder.Write("text.dll", "MZ" + std::string(126, ' '));
    struct tvsFileCase {
        fs::path path;
        const char* pszReason;
    };
    // The missing file has no fixed text here, because its reason is not one of the inspection's
    // own phrases.
    const tvsFileCase aCases[] = {
        {folder.Path() / "d.dll", "a folder, not a file"},
        {pathText, "no PE header"},
        {folder.Write("empty.dll", ""), "an empty file"},
        {folder.Path() / "missing.dll", ""},
    };
    for (const tvsFileCase& row : aCases) {
        SCOPED_TRACE(Utf8(row.path));
        const ModuleInspection result = InspectModule(Utf8(row.path));
        EXPECT_FALSE(result.bLoadable);
        // Needed beside the next check, which an empty expected text would pass even with no
        // reason given.
        EXPECT_FALSE(result.strReason.empty());
        EXPECT_TRUE(Contains(result.strReason, row.pszReason)) << result.strReason;
    }
}

// ---------------------------------------------------------------------------------------------
// Loading by path

TEST(tovWindowsLoadTest, ARefusedFileHasAReasonAPersonCanRead)
{
    tvcScratchFolder folder;
    const fs::path pathText = folder.Write("notes.dll", "not a module at all");
    TOV::tvcPluginServer server;
    EXPECT_EQ(server.LoadPlugin(Utf8(pathText), nullptr), TOV::tvrRefused);
    EXPECT_TRUE(Contains(server.GetLastReason(), "no MZ header")) << server.GetLastReason();

    // The system's own text for a missing file, not a number.
    EXPECT_EQ(server.LoadPlugin(Utf8(folder.Path() / "missing.dll"), nullptr), TOV::tvrRefused);
    const std::string strMissing = server.GetLastReason();
    EXPECT_FALSE(strMissing.empty());
    // "system error" followed by the number is what SystemMessage falls back to for a code without
    // a text, so its absence shows that a real message was found.
    EXPECT_FALSE(Contains(strMissing, "system error")) << strMissing;
    // Neither refusal may leave an entry behind in the server.
    EXPECT_EQ(server.GetLoadedPlugins(), 0);
}

// From its inspection until its loading is over the file is held open without write or delete
// sharing: nobody can replace, rename or delete it, and the loader still can open it.
TEST(tovWindowsLoadTest, TheInspectedFileCannotBeReplacedUntilItIsLoaded)
{
    tvcScratchFolder folder;
    const fs::path pathPlugin = folder.Copy(TOV_PATH_plDowncase, "plDowncase.dll");
    const fs::path pathOther = folder.Copy(TOV_PATH_plFlip, "plFlip.dll");
    const std::wstring wstrPlugin = pathPlugin.wstring();
    const std::wstring wstrOther = pathOther.wstring();
    {
        // The inspection object itself keeps the file held, so the inner block sets how long the
        // attempts below must fail.
        const ModuleInspection inspected = InspectModule(Utf8(pathPlugin));
        ASSERT_TRUE(inspected.bLoadable) << inspected.strReason;
        // Replacing a file needs delete access to the old one, which the held handle does not
        // share.
        EXPECT_FALSE(MoveFileExW(wstrOther.c_str(), wstrPlugin.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_FALSE(DeleteFileW(wstrPlugin.c_str()));
        // This open shares reading and writing itself, so if it is refused, that is due to the
        // handle already held and not to its own sharing mode.
        const HANDLE hWriter =
            CreateFileW(wstrPlugin.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(hWriter, INVALID_HANDLE_VALUE);
        // Reached only when the check above has failed; the stray handle is closed so that it does
        // not disturb the steps that follow.
        if (hWriter != INVALID_HANDLE_VALUE)
            CloseHandle(hWriter);
        std::string strReason;
        // Loading happens while the inspection still holds the file, so the bytes that were
        // inspected are the bytes that get mapped.
        void* hModule = TOV::Platform::ModuleLoad(Utf8(pathPlugin), inspected, strReason);
        ASSERT_NE(hModule, nullptr) << strReason;
        // Must come before the final replacement: Windows does not let a DLL be replaced while it
        // is mapped, even with the inspection gone.
        TOV::Platform::ModuleRelease(hModule);
    }
    // Once the inspection is gone, the file is free again.
    EXPECT_TRUE(MoveFileExW(wstrOther.c_str(), wstrPlugin.c_str(), MOVEFILE_REPLACE_EXISTING));
}

TEST(tovWindowsLoadTest, DependenciesComeFromTheModulesFolderNeverFromTheCurrentDirectory)
{
    TOV::tvcPluginServer server;
    // The good case first: with its helpers beside it the plug-in loads and runs, so the refusals
    // below are due to the missing files.
    ASSERT_EQ(server.LoadPlugin(TOV_PATH_fxNeedsHelper, nullptr), TOV::tvrReady) << server.GetLastReason();
    EXPECT_TRUE(server.RunPlugin(0, nullptr)) << "the helpers beside it answered";
    // Takes the helpers out of the process as well. The loader meets an import with a module of
    // the same name that is already loaded, which would hide the missing files below.
    server.UnloadAllPlugins(nullptr);

    // The plug-in in one folder with some of its dependencies, the rest in the current
    // directory: refused, and the reason names the first DLL the loader did not find.
    struct tvsMissingCase {
        const char* pszLabel;
        std::vector<const char*> vecBeside; // copied beside the plug-in
        const char* pszReason;
    };
    // The common tail of both reasons. It is joined straight to the name of the last DLL in the
    // chain, so the text must end with the file that is really missing.
    const char* const pszNowhere = ", which is in neither the module's folder nor the system folders";
    // In the second row fxHelper.dll is present but its own dependency is not, so the reason has
    // to follow the chain one step further.
    const tvsMissingCase aCases[] = {
        {"HelperMissing", {}, "needs fxHelper.dll"},
        {"HelpersHelperMissing", {TOV_PATH_fxHelper}, "needs fxHelper.dll, which needs fxHelperBase.dll"},
    };
    for (const tvsMissingCase& row : aCases) {
        SCOPED_TRACE(row.pszLabel);
        // New folders for each row, so the helper copied for one case cannot satisfy another.
        tvcScratchFolder alone;
        tvcScratchFolder current;
        const fs::path pathAlone = alone.Copy(TOV_PATH_fxNeedsHelper, "fxNeedsHelper.dll");
        for (const char* pszBeside : row.vecBeside)
            alone.Copy(pszBeside, fs::u8path(pszBeside).filename().u8string());
        // The bait: both helpers lie in the current directory, so a search that looked there would
        // load the plug-in and fail the test.
        current.Copy(TOV_PATH_fxHelper, "fxHelper.dll");
        current.Copy(TOV_PATH_fxHelperBase, "fxHelperBase.dll");
        // The current directory belongs to the whole process, so it is set before the load, which
        // is to find nothing through it.
        fs::current_path(current.Path());
        EXPECT_EQ(server.LoadPlugin(Utf8(pathAlone), nullptr), TOV::tvrRefused);
        const std::string strReason = server.GetLastReason();
        EXPECT_TRUE(Contains(strReason, std::string(row.pszReason) + pszNowhere)) << strReason;
        // A leftover % would be a placeholder of the system's message that nobody filled in.
        EXPECT_FALSE(Contains(strReason, "%")) << strReason;
        EXPECT_FALSE(TOV::Test::IsModuleLoaded(Utf8(pathAlone)));
        EXPECT_EQ(server.GetLoadedPlugins(), 0);
    }
}

// ConsoleHost's check, with no plug-in code run in ConsoleHost, names the DLL that a plug-in
// needs and that is not there, and counts the plug-in as not loading.
TEST(tovWindowsLoadTest, ConsoleHostCheckNamesAMissingDependency)
{
    tvcScratchFolder alone;
    const std::string strPlugin = Utf8(alone.Copy(TOV_PATH_fxNeedsHelper, "fxNeedsHelper.dll"));
    // The plug-in is checked once by its own path and once through its folder; both ways must give
    // the same exit code and the same reason.
    for (const std::vector<std::string>& vecArgs :
         {std::vector<std::string>{"check", strPlugin}, std::vector<std::string>{"--dir", Utf8(alone.Path()), "check"}}) {
        // The number of arguments tells the two apart in a failure: 2 for the single file, 3 for
        // the folder.
        SCOPED_TRACE(vecArgs.size());
        const TOV::Test::tvsProgramOutcome outcome = TOV::Test::RunProgram(TOV_PATH_ConsoleHost, vecArgs);
        EXPECT_EQ(outcome.iExit, 4) << outcome.strOut << outcome.strErr;
        EXPECT_TRUE(Contains(outcome.strOut, "refused")) << outcome.strOut;
        EXPECT_TRUE(Contains(outcome.strOut, "needs fxHelper.dll, which is in neither the module's folder"))
            << outcome.strOut;
    }
}

// The watcher loads a private copy from the temporary folder: the copy finds the DLLs beside
// the watched file, as a load of the file itself does, and one that is not there is named.
TEST(tovWindowsLoadTest, AWatchedPluginsCopyFindsTheDllsBesideTheWatchedFile)
{
    tvcScratchFolder folder;
    folder.Copy(TOV_PATH_fxNeedsHelper, "fxNeedsHelper.dll");
    folder.Copy(TOV_PATH_fxHelper, "fxHelper.dll");
    folder.Copy(TOV_PATH_fxHelperBase, "fxHelperBase.dll");
    // Holds the plug-in without its helpers, for the refused case.
    tvcScratchFolder lonely;
    lonely.Copy(TOV_PATH_fxNeedsHelper, "fxNeedsHelper.dll");
    struct tvsWatchCase {
        const tvcScratchFolder* pFolder;
        TOV::tveWatchOutcome eOutcome;
        const char* pszReason;
    };
    for (const tvsWatchCase& row : {tvsWatchCase{&folder, TOV::tvoLoaded, ""},
                                    tvsWatchCase{&lonely, TOV::tvoRefused, "needs fxHelper.dll, which is in neither"}}) {
        SCOPED_TRACE(Utf8(row.pFolder->Path()));
        // Declared before the watcher that refers to it, so it is destroyed after it.
        TOV::tvcPluginServer server;
        TOV::tvcPluginWatcher watcher(server);
        // The pattern is the plug-in's full name, so the helper DLLs in the same folder are not
        // taken for plug-ins and exactly one note is expected.
        ASSERT_TRUE(watcher.Start(Utf8(row.pFolder->Path()), "fxNeedsHelper.dll", TOV::tvqQueued))
            << watcher.GetLastReason();
        // Read straight after Start with no waiting: the files already in the folder are dealt
        // with before Start returns.
        const std::vector<TOV::tvsWatchNote> vecNotes = watcher.GetLastChanges();
        ASSERT_EQ(vecNotes.size(), 1u);
        EXPECT_EQ(vecNotes[0].eOutcome, row.eOutcome) << vecNotes[0].strReason;
        EXPECT_TRUE(Contains(vecNotes[0].strReason, row.pszReason)) << vecNotes[0].strReason;
        if (row.eOutcome == TOV::tvoLoaded) {
            // From the copy, not from the watched folder.
            EXPECT_FALSE(Contains(server.GetPluginFile(0), Utf8(row.pFolder->Path()))) << server.GetPluginFile(0);
            // The helpers are used in the run, so success means that the copy's imports led to
            // working DLLs and not merely that it was mapped.
            EXPECT_TRUE(server.RunPlugin(0, nullptr)) << "the helpers beside the watched file answered";
        }
        // The watcher is stopped before the server it works on is emptied, and both come before
        // the scratch folders go at the end of the test.
        watcher.Stop();
        server.UnloadAllPlugins(nullptr);
    }
}

// A copy that the system would not let go (one still loaded when its watcher ended, or one the
// loader keeps mapped after refusing it, as Wine does) is removed by the next watcher once the
// process that made it has ended; a live process's folder stays.
TEST(tovWindowsLoadTest, ThePrivateCopiesOfEndedProcessesAreRemovedByTheNextWatcher)
{
    const fs::path pathTemp = fs::temp_directory_path();
    // The number after "tov-watch-" is the id of the process that made the folder. Windows hands
    // out ids that are multiples of four, so this odd one belongs to no running process.
    const fs::path pathEnded = pathTemp / "tov-watch-4000000001-5-0";
    // This test's own id, which is sure to be alive while the watcher decides what to remove.
    const fs::path pathLive = pathTemp / ("tov-watch-" + std::to_string(GetCurrentProcessId()) + "-5-0");
    for (const fs::path& path : {pathEnded, pathLive}) {
        fs::create_directories(path / "1");
        // The stream is a temporary and closes at the end of the statement; an open file could not
        // be deleted by the watcher.
        std::ofstream(path / "1" / "fxLeft.dll") << "left behind";
    }
    tvcScratchFolder folder;
    folder.Copy(TOV_PATH_plFlip, "plFlip.dll");
    TOV::tvcPluginServer server;
    {
        // The block ends the watcher before the folders are looked at, so its own private folder
        // and its copies are finished with.
        TOV::tvcPluginWatcher watcher(server);
        ASSERT_TRUE(watcher.Start(Utf8(folder.Path()), "", TOV::tvqQueued)) << watcher.GetLastReason();
        watcher.Stop();
    }
    server.UnloadAllPlugins(nullptr);
    EXPECT_FALSE(fs::exists(pathEnded));
    EXPECT_TRUE(fs::exists(pathLive / "1" / "fxLeft.dll"));
    // The watcher rightly leaves this folder alone, so the test removes it itself.
    fs::remove_all(pathLive);
}

std::string Lowered(std::string str)
{
    // tolower is undefined for negative values, and a plain char may hold one for bytes above 127,
    // hence the unsigned char. In the default C locale only ASCII letters change, so UTF-8
    // sequences stay whole.
    std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::tolower(c); });
    return str;
}

// The system's text for dwError in the user's own language.
std::string UserLanguageMessage(DWORD dwError)
{
    wchar_t szText[512];
    // Returns the length without the terminator, or 0 on failure, which makes the result below an
    // empty string.
    const DWORD nChars =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), szText, 512, nullptr);
    return Utf8(fs::path(std::wstring(szText, nChars)));
}

TEST(tovWindowsLoadTest, SystemMessagesAreEnglishWithTheirInsertsFilledIn)
{
    // The rest of every reason is English. The suite runs this test once more for a German
    // user (TOV_EXPECT_LOCALISED), whose own texts are German.
    if (std::getenv("TOV_EXPECT_LOCALISED") != nullptr) {
        // Checks the surroundings rather than the library: if the user's own text already held the
        // English word, the localised run would prove nothing.
        const std::string strUser = UserLanguageMessage(ERROR_FILE_NOT_FOUND);
        ASSERT_FALSE(Contains(Lowered(strUser), "file")) << "not a localised user: " << strUser;
    }
    const std::string strMissing = TOV::Platform::SystemMessage(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Contains(Lowered(strMissing), "file")) << strMissing;
    // The system ends its messages with a full stop; it is dropped so that the text can stand
    // inside a longer reason.
    EXPECT_NE(strMissing.back(), '.') << strMissing;
    // "%1 is not a valid Win32 application."
    const std::string strBadFormat = TOV::Platform::SystemMessage(ERROR_BAD_EXE_FORMAT, "plMine.dll");
    EXPECT_TRUE(Contains(strBadFormat, "plMine.dll")) << strBadFormat;
    EXPECT_FALSE(Contains(strBadFormat, "%")) << strBadFormat;
    // Codes with bit 29 set are reserved for applications, so the system has no text for this one.
    // The fallback gives the number in decimal: 0x2000FFFF is 536870912 + 65535 = 536936447.
    EXPECT_EQ(TOV::Platform::SystemMessage(0x2000FFFF), "system error 536936447");
}

TEST(tovWindowsLoadTest, ABareNameNamesTheCurrentDirectoryNotTheSearchPath)
{
    tvcScratchFolder folder;
    // Given a new name, so that nothing but the current directory can supply a plMine.dll.
    folder.Copy(TOV_PATH_plFlip, "plMine.dll");
    fs::current_path(folder.Path());
    TOV::tvcPluginServer server;
    EXPECT_EQ(server.LoadPlugin("plMine.dll", nullptr), TOV::tvrReady) << server.GetLastReason();
    // kernel32.dll is on the system's search path, but not in the current directory.
    EXPECT_EQ(server.LoadPlugin("kernel32.dll", nullptr), TOV::tvrRefused);
    // The refused name adds nothing: only plMine.dll is counted.
    EXPECT_EQ(server.GetLoadedPlugins(), 1);
}

TEST(tovWindowsLoadTest, ExceptionsFromADllStopAtTheServer)
{
    // Whichever way the build gives the modules their C++ run time, the exception unwinds
    // from the DLL into the host.
    TOV::tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(TOV_PATH_fxThrows, nullptr), TOV::tvrReady) << server.GetLastReason();
    EXPECT_TRUE(TOV::Test::IsModuleLoaded(TOV_PATH_fxThrows));
    // A throwing tovRun is reported as a failed run, and the plug-in stays loaded so that it can
    // still be unloaded below.
    EXPECT_FALSE(server.RunPlugin(0, nullptr));
    // For an exception derived from std::exception the reason gives the entry point, the type and
    // its what() text.
    EXPECT_EQ(server.GetLastReason(), "tovRun threw std::runtime_error: the run went wrong");
    // Unloading succeeds although tovShutdown throws: the exception is noted as the last reason,
    // and the module is released all the same.
    EXPECT_TRUE(server.UnloadPlugin(0, nullptr));
    // A thrown int carries no text, so the type alone is named.
    EXPECT_EQ(server.GetLastReason(), "tovShutdown threw int");
    EXPECT_FALSE(TOV::Test::IsModuleLoaded(TOV_PATH_fxThrows));
}

// ---------------------------------------------------------------------------------------------
// Programs

// The manifest that a program carries, as the loader reads it: resource 1 of type RT_MANIFEST.
std::string EmbeddedManifest(const char* pszProgram)
{
    // Mapped as data, the program's code does not run and its imports are not looked up, so a
    // program can be opened like this without starting it.
    const HMODULE hProgram = LoadLibraryExW(fs::u8path(pszProgram).wstring().c_str(), nullptr,
                                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // No file and no manifest both give an empty string, which the caller tests for.
    if (hProgram == nullptr)
        return std::string();
    std::string strManifest;
    // 24 is the number behind RT_MANIFEST. It is spelled with the W macro to fit FindResourceW
    // whether or not UNICODE is defined.
    const HRSRC hResource = FindResourceW(hProgram, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    const HGLOBAL hData = hResource != nullptr ? LoadResource(hProgram, hResource) : nullptr;
    const void* pData = hData != nullptr ? LockResource(hData) : nullptr;
    // The pointer leads into the mapped program and the resource has no terminator, so the text is
    // copied with its size before the program is let go.
    if (pData != nullptr)
        strManifest.assign(static_cast<const char*>(pData), SizeofResource(hProgram, hResource));
    FreeLibrary(hProgram);
    return strManifest;
}

TEST(tovWindowsProgramTest, ConsoleHostCarriesItsManifest)
{
    const std::string strManifest = EmbeddedManifest(TOV_PATH_ConsoleHost);
    ASSERT_FALSE(strManifest.empty()) << "no manifest in " << TOV_PATH_ConsoleHost;
    // Real Windows (unlike Wine) refuses plain paths over 260 characters without this.
    EXPECT_TRUE(Contains(strManifest, "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                                      "WindowsSettings\">true</longPathAware>"))
        << strManifest;
    // Makes UTF-8 the program's ANSI code page, so narrow strings such as its arguments can hold
    // any name.
    EXPECT_TRUE(Contains(strManifest, "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                                      "WindowsSettings\">UTF-8</activeCodePage>"))
        << strManifest;
    // Windows 10 and 11, 8.1, 8 and 7: no compatibility behaviour for an older program.
    for (const char* pszId :
         {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
          "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}) {
        EXPECT_TRUE(Contains(strManifest, std::string("<supportedOS Id=\"") + pszId + "\"/>")) << pszId;
    }
    // The program runs with the rights of whoever starts it and asks for no elevation. The tag is
    // left open in the search because more attributes may follow the level.
    EXPECT_TRUE(Contains(strManifest, "<requestedExecutionLevel level=\"asInvoker\"")) << strManifest;
}

// ---------------------------------------------------------------------------------------------
// Scans

std::vector<std::string> NotedFiles(const std::vector<TOV::tvsPluginNote>& notes, const fs::path& folder)
{
    // Turns each note into "name: verdict", so one comparison checks names, verdicts and order
    // together.
    std::vector<std::string> vecNames;
    for (const TOV::tvsPluginNote& note : notes) {
        std::string strName = note.strFile;
        const std::string strFolder = Utf8(folder);
        // Cuts off the folder and the separator behind it: with the folder C:\t, C:\t\a.dll
        // becomes a.dll. A path from elsewhere stays whole and so shows up as a difference.
        if (strName.compare(0, strFolder.size(), strFolder) == 0)
            strName = strName.substr(strFolder.size() + 1);
        vecNames.push_back(strName + ": " + TOV::VerdictText(note.eVerdict));
    }
    return vecNames;
}

TEST(tovWindowsScanTest, LongNamesOnlyAnyCaseInByteOrderAndOnlyFiles)
{
    tvcScratchFolder folder;
    folder.Copy(TOV_PATH_plDowncase, "a.dll");
    folder.Copy(TOV_PATH_plFlip, "X.DLL");
    // Their short names (X~1.DLL and the like) would match "*.dll" in the system's matching.
    folder.Copy(TOV_PATH_plFlip, "x.dllold");
    folder.Copy(TOV_PATH_plFlip, "c.dll~");
    // A folder with a matching name: it must be noted as refused, not passed over in silence.
    fs::create_directory(folder.Path() / "d.dll");
    folder.Write("readme.txt", "text");
    std::string strReason;
    // The notes carry the resolved folder, which may be spelled differently from the scratch path,
    // so the prefix to cut off has to be resolved too.
    const fs::path pathFolder = fs::u8path(TOV::Platform::ResolveDirectory(Utf8(folder.Path()), strReason));

    struct tvsScanCase {
        const char* pszPattern;
        std::vector<std::string> vecNotes;
    };
    // In byte order capitals come first: X is 0x58 and a is 0x61, so X.DLL leads. An empty pattern
    // gives the same as "*.DLL". "?.dll?*" asks for at least one character after ".dll", which
    // leaves out a.dll and X.DLL.
    const tvsScanCase aCases[] = {
        {"", {"X.DLL: loaded", "a.dll: loaded", "d.dll: refused"}},
        {"*.DLL", {"X.DLL: loaded", "a.dll: loaded", "d.dll: refused"}},
        {"x.*", {"X.DLL: loaded", "x.dllold: loaded"}},
        {"?.dll?*", {"c.dll~: loaded", "x.dllold: loaded"}},
        {"*.so", {}},
    };
    for (const tvsScanCase& row : aCases) {
        SCOPED_TRACE(row.pszPattern);
        // A new server for each row, so indexes start at 0 and the report holds this scan alone.
        TOV::tvcPluginServer server;
        const std::int32_t lLoaded = server.LoadAllPlugins(Utf8(folder.Path()), row.pszPattern, nullptr);
        const std::vector<TOV::tvsPluginNote> notes = server.GetLastReport();
        EXPECT_EQ(NotedFiles(notes, pathFolder), row.vecNotes);
        // The return value counts loaded plug-ins, not matches: three notes with one refused
        // folder give 2.
        EXPECT_EQ(lLoaded,
                  static_cast<std::int32_t>(std::count_if(notes.begin(), notes.end(), [](const auto& note) {
                      return note.eVerdict == TOV::tvvLoaded;
                  })));
        for (const TOV::tvsPluginNote& note : notes) {
            if (note.eVerdict == TOV::tvvRefused) {
                EXPECT_EQ(note.strReason, "a folder, not a file");
            }
        }
        // Only rows that begin with X.DLL can be checked like this; the test for empty keeps the
        // "*.so" row from reading a first element it does not have.
        if (!row.vecNotes.empty() && row.vecNotes[0] == "X.DLL: loaded") {
            // X.DLL is a copy of plFlip and a.dll one of plDowncase, so the name shows which of
            // them got index 0.
            EXPECT_EQ(server.GetPluginInfo(0).GetName(), "plFlip") << "the first index is the first name";
        }
    }
}

TEST(tovWindowsScanTest, NamesOutsideTheAnsiCodePageRoundTrip)
{
    // Greek, Cyrillic and an emoji: none of them is in code page 1252.
    tvcScratchFolder folder("plug-ins \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xD0\x96 \xF0\x9F\x98\x80");
    folder.Copy(TOV_PATH_plFlip, "fl\xC3\xAFp \xD0\x96.dll");
    const std::string strFolder = Utf8(folder.Path());
    std::string strReason;
    const std::string strResolved = TOV::Platform::ResolveDirectory(strFolder, strReason);
    ASSERT_FALSE(strResolved.empty()) << strReason;
    EXPECT_TRUE(Contains(strResolved, "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xD0\x96 \xF0\x9F\x98\x80"))
        << strResolved;
    // Each ? must stand for one character, not one byte: the third letter and the one before
    // ".dll" take two bytes each in UTF-8, so matching by bytes would find nothing.
    EXPECT_EQ(TOV::Platform::ListMatchingNames(strResolved, "?l?p ?.dll"),
              std::vector<std::string>{"fl\xC3\xAFp \xD0\x96.dll"});

    TOV::tvcPluginServer server;
    ASSERT_EQ(server.LoadAllPlugins(strFolder, "", nullptr), 1) << server.GetLastReason();
    const std::vector<TOV::tvsPluginNote> notes = server.GetLastReport();
    ASSERT_EQ(notes.size(), 1u);
    // The note gives the resolved folder and the name in full UTF-8, with no short name or
    // replacement character in it.
    EXPECT_EQ(notes[0].strFile, TOV::Platform::JoinPath(strResolved, "fl\xC3\xAFp \xD0\x96.dll"));
    EXPECT_EQ(server.GetPluginInfo(0).GetName(), "plFlip");
    // The noted name opens the same file again.
    EXPECT_EQ(server.LoadPlugin(notes[0].strFile, nullptr), TOV::tvrReady) << server.GetLastReason();
    // Loading the same file again adds a second entry rather than being refused.
    EXPECT_EQ(server.GetLoadedPlugins(), 2);
}

TEST(tovWindowsScanTest, AFolderThatIsAFileOrMissingIsNotScanned)
{
    tvcScratchFolder folder;
    const fs::path pathFile = folder.Write("file.dll", "x");
    for (const fs::path& path : {pathFile, folder.Path() / "missing"}) {
        TOV::tvcPluginServer server;
        EXPECT_EQ(server.LoadAllPlugins(Utf8(path), "", nullptr), 0);
        // A folder with no matching names also gives 0, so only the reason shows that the scan
        // never took place.
        EXPECT_TRUE(Contains(server.GetLastReason(), "cannot be entered")) << server.GetLastReason();
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Build notes

namespace {

// A copy of plDowncase with a 32-bit word of the data of every tov note in its note section set
// (only the notes that reach so far).
fs::path NotePatched(const tvcScratchFolder& folder, const std::string& strName, std::size_t at,
                     std::uint32_t uValue)
{
    std::vector<unsigned char> bytes = ReadBytes(TOV_PATH_plDowncase);
    int nNotes = 0;
    // i is where a note's name would stand. The three words before it are the name size at i - 12,
    // the data size at i - 8 and the type at i - 4, so the search starts at 12 and goes in steps
    // of four.
    for (std::size_t i = 12; i + 4 <= bytes.size(); i += 4) {
        const std::uint32_t uType = Peek<std::uint32_t>(bytes, i - 4);
        // The name is "tov" with its zero, four bytes in all. Name size and type must fit too, so
        // the same letters elsewhere in the file are left alone.
        if (std::memcmp(&bytes[i], "tov", 4) == 0 && Peek<std::uint32_t>(bytes, i - 12) == 4 &&
            (uType == TOV::kBuildNoteType || uType == TOV::kRecordNoteType)) {
            // Counted before the size test, so a note too short to be patched still counts towards
            // the two expected below.
            ++nNotes;
            // at counts from the start of the data, just after the name: a word at 40 needs at
            // least 44 bytes of data.
            if (at + 4 <= Peek<std::uint32_t>(bytes, i - 8))
                Patch(bytes, i + 4 + at, uValue);
        }
    }
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(nNotes, 2) << "a build note and a record note";
    return folder.Write(strName, std::string(bytes.begin(), bytes.end()));
}

} // namespace

TEST(tovWindowsBuildNoteTest, TheNoteSectionDescribesTheModuleAndItsKeyIsJudged)
{
    const TOV::tvsPluginDescription described = TOV::DescribePlugin(TOV_PATH_plDowncase);
    ASSERT_EQ(described.eVerdict, TOV::tvdDescribed) << described.strReason;
    EXPECT_EQ(described.Record.GetName(), "plDowncase");
    EXPECT_EQ(described.Record.GetDescription(), "Lowercases a string.");
    // Compared as text, so a difference can be read in the test's output.
    EXPECT_EQ(TOV::BuildKeyText(described.Key), TOV::BuildKeyText(TOV::HostBuildKey()));
    EXPECT_EQ(described.Key.uUnwinding, sizeof(void*) == 8 ? TOV::tvkSeh : TOV::tvkDwarf);
    EXPECT_EQ(TOV::DescribePlugin(TOV_PATH_plGreeterNoMacros).eVerdict, TOV::tvdUnchecked);

    tvcScratchFolder folder;
    // The expected words follow the host, so the same rows hold for 32-bit and 64-bit builds and
    // for either C run time.
    const std::string strHostUnwinding = sizeof(void*) == 8 ? "SEH" : "DWARF";
    const std::string strHostCRunTime = TOV::HostBuildKey().uCRunTime == TOV::tvkUcrt ? "ucrt" : "msvcrt";
    const struct {
        const char* pszName;
        // Offset within the note's data, as NotePatched takes it. The rows change three
        // neighbouring words: pointer size at 32, unwinding at 36, C run time at 40.
        std::size_t at;
        std::uint32_t uValue;
        std::string strReason;
    } aCases[] = {
        {"sjlj.dll", 36, TOV::tvkSjlj,
         "built with SJLJ exception unwinding; this host unwinds with " + strHostUnwinding},
        {"crt.dll", 40, strHostCRunTime == "ucrt" ? TOV::tvkMsvcrt : TOV::tvkUcrt,
         std::string("built for ") + (strHostCRunTime == "ucrt" ? "msvcrt" : "ucrt") + "; this host uses " +
             strHostCRunTime},
        {"pointer.dll", 32, 3, "built for an unknown pointer size (3)"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // One word differs from a plug-in that loads, so the refusal can only come from that part
        // of the key.
        const fs::path path = NotePatched(folder, c.pszName, c.at, c.uValue);
        TOV::tvcPluginServer server;
        EXPECT_EQ(server.LoadPlugin(Utf8(path), nullptr), TOV::tvrRefused);
        EXPECT_EQ(server.GetLastReason(), c.strReason);
        // The key is judged from the file, so the refused module is not left mapped in the
        // process.
        EXPECT_FALSE(TOV::Test::IsModuleLoaded(Utf8(path)));
        // Describing the file and loading it must give the same words for the same mismatch.
        EXPECT_EQ(TOV::DescribePlugin(Utf8(path)).strReason, c.strReason);
    }
}
