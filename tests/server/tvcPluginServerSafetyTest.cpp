// Loading that explains itself and never runs what it should not: the reasons of refusals,
// exceptions stopped at the server, plug-ins that unload themselves, concurrent scans.
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tovEscapedText.h>
#include <tov/tvcPluginServer.h>

#include "tovScratchServerTest.h"
#include "tovTestChild.h"
#include "tovTestSupport.h"

using namespace TOV;
namespace fs = std::filesystem;

namespace {

// The length of the part of an ELF image that its load segments map: cutting the file
// anywhere below it truncates a segment (debug sections may follow it in the file).
std::size_t LoadedLength(const std::string& strImage)
{
    // The bytes are copied into a header object rather than read through a cast pointer, since a
    // string's buffer promises no alignment for ELF structures. ElfW picks the 32- or 64-bit
    // layout of this process, so the image must be a native one and at least a header long.
    ElfW(Ehdr) header{};
    std::memcpy(&header, strImage.data(), sizeof header);
    std::size_t end = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        // The program header table starts at e_phoff and is stepped through by the size of the
        // native structure, so entry 2 lies at e_phoff + 2 * sizeof segment.
        std::memcpy(&segment, strImage.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        // p_filesz counts, not p_memsz, because zero-filled memory takes no bytes in the file.
        // With load segments at offset 0 of size 0x500 and at 0x2000 of size 0x300, the result is
        // 0x2300. An image without load segments gives 0.
        if (segment.p_type == PT_LOAD)
            end = std::max<std::size_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

// An empty strPart is found in every text, so a table row whose expected reason is "" puts no
// condition on the reason when it is checked through this function.
bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

// The helpers build their files below m_root, which SetUp fills, so they can be used only from a
// running test.
class tvcPluginServerSafetyTest : public tovScratchServerTest {
protected:
    // Does not create folders: a name such as "mixed/c.so" needs an earlier Copy or
    // create_directory to have made "mixed". The stream is a temporary that closes at the end of
    // its statement, so the content is on file before the path is returned.
    std::string Write(const std::string& strName, const std::string& strContent)
    {
        const fs::path path = m_root / strName;
        std::ofstream(path, std::ios::binary) << strContent;
        return path.string();
    }
    // Creates the parent folders of strName and replaces a file already there. A failure throws
    // std::filesystem::filesystem_error and so fails the test at this point.
    std::string Copy(const std::string& strSource, const std::string& strName)
    {
        const fs::path path = m_root / strName;
        fs::create_directories(path.parent_path());
        fs::copy_file(strSource, path, fs::copy_options::overwrite_existing);
        return path.string();
    }
    // Binary mode keeps every byte, which the ELF patching and cutting below rely on. A file that
    // cannot be opened yields an empty string.
    static std::string Read(const std::string& strPath)
    {
        std::ifstream file(strPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
};

// Runs fnCheck in a forked child: the host must survive and fnCheck must answer 0. A failure
// says how the child ended and what it wrote on standard error (CHILD_CHECK's line).
void ExpectChildSurvives(const std::function<int()>& fnCheck)
{
    // Expectations of GoogleTest that fail in a forked child are recorded in the child's memory
    // only, so the checks inside fnCheck use CHILD_CHECK and the outcome is judged here in the
    // parent.
    const TOV::Test::tvsChildOutcome outcome = TOV::Test::RunInChild(fnCheck);
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
}

TEST_F(tvcPluginServerSafetyTest, EveryRefusalSaysWhichFileAndWhy)
{
    // A module that loads is the base of the damaged ones, so each of them differs from a good
    // file in one respect only.
    const std::string strElf = Read(FXA_PATH);
    std::string strForeign = strElf;
    // e_machine: EM_AARCH64, or EM_X86_64 where this is aarch64.
#if defined(__aarch64__)
    strForeign[18] = static_cast<char>(62);
    const char* const pszForeign = "built for x86-64, this process is ";
#else
    // The cast is needed because 183 exceeds the range of a signed char; the byte stored is 0xB7.
    strForeign[18] = static_cast<char>(183);
    const char* const pszForeign = "built for aarch64, this process is ";
#endif
    // e_machine is two bytes wide, at 18 and 19, low byte first on these machines. Both values
    // used fit in the low byte, so the high one must be zero.
    strForeign[19] = 0;
    // A plain open for reading of a FIFO waits for a writer, and none ever comes here, so a loader
    // that opened it that way would hang instead of refusing.
    const std::string strFifo = (m_root / "pipe.so").string();
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    fs::create_directory(m_root / "folder.so");

    // Each reason is a part of the expected text, not the whole of it. The truncated case cuts 64
    // bytes below the end of the last load segment: if that ends at byte 8960, the file keeps
    // 8896. Cutting from the end of the file instead might remove debug sections only and leave a
    // loadable module.
    const struct {
        const char* pszCase;
        std::string strPath;
        const char* pszReason;
    } cases[] = {
        {"no path", "", "no file was named"},
        {"missing", (m_root / "missing.so").string(), "No such file or directory"},
        {"text file", Write("text.so", "just some words, not a module\n"), "not an ELF file"},
        {"empty file", Write("empty.so", ""), "empty file"},
        {"truncated", Write("truncated.so", strElf.substr(0, LoadedLength(strElf) - 64)), "truncated"},
        {"FIFO", strFifo, "not a regular file"},
        {"directory", (m_root / "folder.so").string(), "folder"},
        {"foreign machine", Write("foreign.so", strForeign), pszForeign},
        // Demangled, with the symbol after it.
        {"unresolved symbol", FXUNRESOLVED_PATH,
         "undefined symbol: tovFixture::MissingSymbol(int) (_ZN10tovFixture13MissingSymbolEi)"},
        {"missing dependency", FXNEEDSDEPENDENCY_PATH, "libfxDependency.so: cannot open shared object file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // A new server for each case makes the count of 0 and the single note speak for this case
        // alone.
        tvcPluginServer server;
        EXPECT_EQ(server.LoadPlugin(c.strPath, nullptr), tvrRefused);
        EXPECT_EQ(server.GetLoadedPlugins(), 0);
        const std::vector<tvsPluginNote> report = server.GetLastReport();
        // Fatal, because the lines after it read report[0].
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].strFile, c.strPath);
        EXPECT_EQ(report[0].eVerdict, tvvRefused);
        EXPECT_EQ(report[0].lIndex, -1);
        EXPECT_TRUE(Contains(report[0].strReason, c.pszReason)) << report[0].strReason;
        // The note names the file already; its reason does not again.
        if (!c.strPath.empty()) {
            // For the empty path this would fail whatever the reason says, since an empty string
            // is found in every text; hence the condition around it.
            EXPECT_FALSE(Contains(report[0].strReason, c.strPath)) << report[0].strReason;
        }
        EXPECT_EQ(server.GetLastReason(), report[0].strReason);
    }
}

TEST_F(tvcPluginServerSafetyTest, KeptModulesSayWhatTheyAre)
{
    // One server takes all the cases in turn, so the indices in the notes run on from 0 to 3.
    tvcPluginServer server;
    // The result is coarser than the verdict: an initialize that answers false and one that throws
    // both return tvrDeclined, and only the note tells tvvDeclined from tvvFailed.
    const struct {
        const char* pszPath;
        std::int32_t lResult;
        tveVerdict eVerdict;
        const char* pszReason;
    } cases[] = {
        {FXA_PATH, tvrReady, tvvLoaded, ""},
        {FXINITFAILS_PATH, tvrDeclined, tvvDeclined, "tovInitialize answered false"},
        {FXNOINIT_PATH, tvrNotPlugin, tvvNotPlugin, "exports no tovInitialize"},
        {FXTHROWSININIT_PATH, tvrDeclined, tvvFailed,
         "tovInitialize threw std::runtime_error: initialize exploded"},
    };
    std::int32_t lIndex = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszPath);
        EXPECT_EQ(server.LoadPlugin(c.pszPath, nullptr), c.lResult);
        const std::vector<tvsPluginNote> report = server.GetLastReport();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].eVerdict, c.eVerdict);
        EXPECT_EQ(report[0].strReason, c.pszReason);
        // Modules that declined, failed or are no plug-in take an index too, so the expected index
        // goes up by one in every case, whatever the verdict.
        EXPECT_EQ(report[0].lIndex, lIndex++);
    }
    EXPECT_EQ(server.GetLoadedPlugins(), 4);
}

TEST_F(tvcPluginServerSafetyTest, ExceptionsStopAtTheServer)
{
    ExpectChildSurvives([] {
        tvcPluginServer server;
        // The load order fixes the indices used below: 0 throws in tovRun, 1 in tovGetInfo, 2 in
        // tovShutdown.
        CHILD_CHECK(server.LoadPlugin(FXTHROWSINRUN_PATH, nullptr) == tvrReady);
        CHILD_CHECK(server.LoadPlugin(FXTHROWSINGETINFO_PATH, nullptr) == tvrReady);
        CHILD_CHECK(server.LoadPlugin(FXTHROWSINSHUTDOWN_PATH, nullptr) == tvrReady);

        CHILD_CHECK(!server.RunPlugin(0, nullptr));
        CHILD_CHECK(server.GetLastReason() == "tovRun threw std::runtime_error: run exploded");
        CHILD_CHECK(server.GetLastReport().at(0).strFile == FXTHROWSINRUN_PATH);
        // Plug-in 0 throws again here, so 2 of the 3 count as run: one exception does not keep the
        // plug-ins after it from running.
        CHILD_CHECK(server.RunAllPlugins(nullptr) == 2); // the other two run fine

        CHILD_CHECK(server.GetPluginInfo(1).GetName().empty());
        CHILD_CHECK(server.GetLastReason() == "tovGetInfo threw std::runtime_error: getinfo exploded");
        CHILD_CHECK(server.GetSafedPluginInfo(1).GetName().empty());

        // The unload succeeds although tovShutdown throws: the module is unmapped and the count
        // drops from 3 to 2. An int carries no message, so the reason ends with the type.
        CHILD_CHECK(server.UnloadPlugin(2, nullptr));
        CHILD_CHECK(server.GetLastReason() == "tovShutdown threw int");
        CHILD_CHECK(!IsMapped(FXTHROWSINSHUTDOWN_PATH));
        CHILD_CHECK(server.GetLoadedPlugins() == 2);

        // A record that cannot be copied is the empty record too, from either call.
        CHILD_CHECK(server.LoadPlugin(FXDAMAGEDRECORD_PATH, nullptr) == tvrReady);
        // The unload above freed index 2, and the plug-in with the damaged record has taken it.
        server.GetAllPluginInfos();
        // The words after the type are those of libstdc++, so this comparison is tied to that
        // library.
        CHILD_CHECK(server.GetLastReason() ==
                    "copying the record of tovGetInfo threw std::length_error: basic_string::_M_create");
        // The last note is read because notes on the plug-ins before it may stand in the same
        // report.
        CHILD_CHECK(server.GetLastReport().back().lIndex == 2);
        CHILD_CHECK(server.GetPluginInfo(2).GetName().empty());
        CHILD_CHECK(server.GetSafedPluginInfo(2).GetName().empty());
        return 0;
    });
}

TEST_F(tvcPluginServerSafetyTest, PluginThatUnloadsItselfIsReleasedAfterItReturns)
{
    // Only the "refresh" mode uses this folder. It holds two plug-ins, which is why two are loaded
    // after that mode.
    const std::string strFolder = (m_root / "plugins").string();
    Copy(FXSELFUNLOAD_PATH, "plugins/fxSelfUnload.so");
    Copy(FXA_PATH, "plugins/fxA.so");
    // Two plug-ins are loaded before each run: "self" removes one and leaves fxA, "all" removes
    // both, and "refresh" ends with the two from the folder.
    const struct {
        const char* pszMode;
        std::int32_t lLoadedAfter;
    } cases[] = {{"self", 1}, {"all", 0}, {"refresh", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszMode);
        // A child for each mode also keeps the journal apart, so the count of one shutdown below
        // is not raised by the mode before.
        ExpectChildSurvives([&] {
            tvcPluginServer server;
            CHILD_CHECK(server.LoadPlugin(FXA_PATH, nullptr) == tvrReady);
            CHILD_CHECK(server.LoadPlugin(FXSELFUNLOAD_PATH, nullptr) == tvrReady);
            // fxA was loaded first and has index 0, so fxSelfUnload has 1.
            const std::int32_t lSelf = 1;
            tvcPluginArgs args;
            args.SetArg(0, &server);
            args.SetArg(1, const_cast<char*>(c.pszMode));
            // Slot 2 is the folder's path for "refresh" and the address of the plug-in's own index
            // otherwise. The cast to void* gives both branches one type. The slots hold bare
            // pointers, so what they point to must live until the run is over.
            args.SetArg(2, std::strcmp(c.pszMode, "refresh") == 0
                               ? static_cast<void*>(const_cast<char*>(strFolder.c_str()))
                               : const_cast<std::int32_t*>(&lSelf));
            // The run still counts as a success, though the plug-in's entry may be gone by the
            // time tovRun returns.
            CHILD_CHECK(server.RunPlugin(lSelf, &args));
            CHILD_CHECK(server.GetLoadedPlugins() == c.lLoadedAfter);
            CHILD_CHECK(tovTestJournal::Count("fxSelfUnload", "shutdown") == 1);
            // After "refresh" a copy of fxSelfUnload is loaded again, so only the other two modes
            // can ask for it to be gone.
            if (std::strcmp(c.pszMode, "refresh") != 0)
                CHILD_CHECK(!IsMapped(FXSELFUNLOAD_PATH));
            // Comes after the checks: in "refresh" mode it shuts down the newly loaded
            // fxSelfUnload as well, which would spoil the count of one shutdown.
            server.UnloadAllPlugins(nullptr);
            return 0;
        });
    }
}

// A thread of the plug-in's own unloads it: the plug-in is shut down and forgotten, but its
// module stays mapped, since that thread goes on in the module's code after the call.
TEST_F(tvcPluginServerSafetyTest, PluginThreadThatUnloadsItsPluginLeavesTheHostAlive)
{
    ExpectChildSurvives([] {
        tvcPluginServer server;
        CHILD_CHECK(server.LoadPlugin(FXSELFUNLOAD_PATH, nullptr) == tvrReady);
        const std::int32_t lSelf = 0;
        tvcPluginArgs args;
        args.SetArg(0, &server);
        args.SetArg(1, const_cast<char*>("thread"));
        args.SetArg(2, const_cast<std::int32_t*>(&lSelf));
        CHILD_CHECK(server.RunPlugin(lSelf, &args));
        // RunPlugin may return before the plug-in's thread has finished, so this waits up to 500
        // times 10 ms, about 5 seconds. The server, args and lSelf stay in scope meanwhile, as the
        // thread may still use them.
        for (int i = 0; i < 500 && tovTestJournal::Count("fxSelfUnload", "thread-done") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Tells a wait that ran out from a thread that finished, before the state it should have
        // left is checked.
        CHILD_CHECK(tovTestJournal::Count("fxSelfUnload", "thread-done") == 1);
        CHILD_CHECK(server.GetLoadedPlugins() == 0);
        CHILD_CHECK(tovTestJournal::Count("fxSelfUnload", "shutdown") == 1);
        CHILD_CHECK(IsMapped(FXSELFUNLOAD_PATH));
        return 0;
    });
}

TEST_F(tvcPluginServerSafetyTest, PluginThatUnloadsEverythingWhileInitialisingSurvives)
{
    ExpectChildSurvives([] {
        tvcPluginServer server;
        CHILD_CHECK(server.LoadPlugin(FXA_PATH, nullptr) == tvrReady);
        tvcPluginArgs args;
        args.SetArg(0, &server);
        args.SetArg(1, const_cast<char*>("all"));
        // The result tells how tovInitialize ended, not what is still loaded: it is tvrReady even
        // though the plug-in has removed itself, along with fxA, by then.
        CHILD_CHECK(server.LoadPlugin(FXSELFUNLOAD_PATH, &args) == tvrReady);
        CHILD_CHECK(server.GetLoadedPlugins() == 0);
        CHILD_CHECK(!IsMapped(FXSELFUNLOAD_PATH));
        return 0;
    });
}

// A scan records a plug-in only once its tovInitialize has returned (LoadPlugin records it
// first, above): unloading everything from there leaves the scan's own plug-in recorded.
TEST_F(tvcPluginServerSafetyTest, ScanRecordsAPluginAfterItsInitialize)
{
    Copy(FXA_PATH, "plugins/fxA.so");
    Copy(FXSELFUNLOAD_PATH, "plugins/fxSelfUnload.so");
    const std::string strFolder = (m_root / "plugins").string();
    ExpectChildSurvives([&] {
        tvcPluginServer server;
        tvcPluginArgs args;
        args.SetArg(0, &server);
        args.SetArg(1, const_cast<char*>("all"));
        // fxA is loaded first; the initialize of fxSelfUnload then unloads it, and fxSelfUnload is
        // recorded afterwards in the emptied list. So the scan returns 1 and the plug-in has index
        // 0, while the report still holds a note for both files.
        CHILD_CHECK(server.LoadAllPlugins(strFolder, "", &args) == 1);
        const std::vector<tvsPluginNote> vecNotes = server.GetLastReport();
        CHILD_CHECK(vecNotes.size() == 2);
        CHILD_CHECK(vecNotes.back().eVerdict == tvvLoaded && vecNotes.back().lIndex == 0);
        CHILD_CHECK(tovTestJournal::Count("fxA", "shutdown") == 1);
        CHILD_CHECK(server.GetPluginInfo(0).GetName() == "fxSelfUnload");
        server.UnloadAllPlugins(nullptr);
        return 0;
    });
}

TEST_F(tvcPluginServerSafetyTest, BareNameNamesTheCurrentDirectoryNeverTheLibraryPath)
{
    // TearDown of the base class restores the old directory, and does so before the scratch folder
    // is removed.
    fs::current_path(m_root);
    tvcPluginServer server;
    // The test program may have libz mapped already, so the check is that the call changes
    // nothing, not that the library is absent.
    const bool bMappedBefore = IsMapped("libz.so.1");
    EXPECT_EQ(server.LoadPlugin("libz.so.1", nullptr), tvrRefused);
    EXPECT_TRUE(Contains(server.GetLastReason(), "No such file or directory")) << server.GetLastReason();
    EXPECT_EQ(IsMapped("libz.so.1"), bMappedBefore);
    Copy(FXA_PATH, "fxA.so");
    EXPECT_EQ(server.LoadPlugin("fxA.so", nullptr), tvrReady);
    // dlopen searches the library path for a name without a slash; the "./" in front makes it a
    // path and so keeps the load to the current directory.
    EXPECT_EQ(server.GetLastReport().at(0).strFile, "./fxA.so");
    EXPECT_EQ(server.GetLoadedPlugins(), 1);
}

TEST_F(tvcPluginServerSafetyTest, ScanNotesEveryCandidateAndPrintsThemOnlyWhenAsked)
{
    Copy(FXA_PATH, "mixed/a.so");
    Copy(FXNOINIT_PATH, "mixed/b.so");
    Write("mixed/c.so", "text\n");
    fs::create_directory(m_root / "mixed" / "d.so");
    Copy(FXINITFAILS_PATH, "mixed/e.so");
    // A name that would forge a line of its own and colour the terminal, in bytes that are no UTF-8.
    const std::string strForging = "junk\ntov: plForged.so: loaded\n\x1b[31m\xff.so";
    Write("mixed/" + strForging, "text\n");
    // One name holds the byte ESC, the other the four characters of its escape: printed apart.
    Write("mixed/f\x1b.so", "text\n");
    Write("mixed/f\\x1b.so", "text\n");
    const std::string strFolder = (m_root / "mixed").string();

    // Runs one scan with standard error caught; returns what was printed.
    const auto scan = [&](const char* pszSwitch, std::vector<tvsPluginNote>& report) {
        // With nullptr the variable stays unset, which covers the default as distinct from the
        // explicit "0".
        if (pszSwitch != nullptr)
            setenv("TOV_DEBUG_PLUGINS", pszSwitch, 1);
        std::string strPrinted;
        {
            const TOV::Test::tvcStreamCapture capture(stderr);
            EXPECT_TRUE(capture.IsActive());
            tvcPluginServer server;
            EXPECT_EQ(server.LoadAllPlugins(strFolder, "*.so", nullptr), 2);
            report = server.GetLastReport();
            server.UnloadAllPlugins(nullptr);
            // Read while the capture is still active and after the unload, so anything printed by
            // unloading would show up as well.
            strPrinted = capture.Read();
        }
        // Keeps the switch from reaching the next scan or a later test in this process.
        unsetenv("TOV_DEBUG_PLUGINS");
        return strPrinted;
    };

    std::vector<tvsPluginNote> report;
    EXPECT_EQ(scan(nullptr, report), "");
    EXPECT_EQ(scan("0", report), "");
    // Each scan overwrites report, so the notes compared below belong to this scan, the one that
    // printed.
    const std::string strPrinted = scan("1", report);

    // The rows stand in the byte order of the names, which is the order the notes must have: ESC
    // (0x1b) sorts before the backslash (0x5c), so the name with the real byte precedes the one
    // with its escape.
    const struct {
        const char* pszName;
        tveVerdict eVerdict;
        const char* pszReason;
        bool bLoaded; // a "loading" line comes first
    } expected[] = {
        {"a.so", tvvLoaded, "", true},
        {"b.so", tvvNotPlugin, "exports no tovInitialize", false},
        {"c.so", tvvRefused, "not an ELF file", false},
        {"d.so", tvvRefused, "folder", false},
        {"e.so", tvvDeclined, "tovInitialize answered false", true},
        {"f\x1b.so", tvvRefused, "not an ELF file", false},
        {"f\\x1b.so", tvvRefused, "not an ELF file", false},
        {strForging.c_str(), tvvRefused, "not an ELF file", false},
    };
    // Fatal, since the loop uses one index for both lists.
    ASSERT_EQ(report.size(), std::size(expected));
    std::istringstream lines(strPrinted);
    for (std::size_t i = 0; i < report.size(); ++i) {
        SCOPED_TRACE(expected[i].pszName);
        EXPECT_EQ(report[i].strFile, strFolder + "/" + expected[i].pszName);
        EXPECT_EQ(report[i].eVerdict, expected[i].eVerdict);
        EXPECT_TRUE(Contains(report[i].strReason, expected[i].pszReason)) << report[i].strReason;
        // Printed escaped; the report keeps the name as it is.
        const std::string strShown = EscapedText(report[i].strFile);
        std::string strLine;
        // Loaded and declined files print two lines, the others one: ten lines for the eight
        // candidates.
        if (expected[i].bLoaded) {
            ASSERT_TRUE(std::getline(lines, strLine));
            EXPECT_EQ(strLine, "tov: " + strShown + ": loading");
        }
        ASSERT_TRUE(std::getline(lines, strLine));
        // rfind with position 0 looks for a match at the start only, so this is a test for a
        // prefix.
        EXPECT_EQ(strLine.rfind("tov: " + strShown + ": " + VerdictText(report[i].eVerdict), 0), 0u)
            << strLine;
        EXPECT_TRUE(Contains(strLine, report[i].strReason)) << strLine;
    }
    std::string strRest;
    // A line break printed raw from a file name would leave an extra line over.
    EXPECT_FALSE(std::getline(lines, strRest)) << strRest;
    EXPECT_TRUE(Contains(strPrinted, "/junk\\ntov: plForged.so: loaded\\n\\x1b[31m\\xff.so: refused"))
        << strPrinted;
    EXPECT_FALSE(Contains(strPrinted, "\ntov: plForged.so")) << strPrinted;
    EXPECT_TRUE(Contains(strPrinted, "/f\\x1b.so: refused")) << strPrinted;
    // The backslash that is part of the name is doubled, while the ESC byte above gives a single
    // one, so the two names cannot be confused in the output.
    EXPECT_TRUE(Contains(strPrinted, "/f\\\\x1b.so: refused")) << strPrinted;
}

TEST_F(tvcPluginServerSafetyTest, TwoServersScanningTwoFoldersAtOnceGetTheirOwnPlugins)
{
    Copy(FXA_PATH, "one/a.so");
    Copy(FXB_PATH, "one/b.so");
    Copy(FXC_PATH, "two/c.so");
    // The names stand in the order of the indices that the scan gives.
    const struct {
        std::string strFolder;
        std::vector<std::string> names;
    } folders[] = {{(m_root / "one").string(), {"fxA", "fxB"}}, {(m_root / "two").string(), {"fxC"}}};

    std::atomic<int> nWrong{0};
    std::vector<std::thread> threads;
    for (const auto& folder : folders) {
        // The references stay valid because the threads are joined before folders and nWrong go
        // out of scope.
        threads.emplace_back([&folder, &nWrong] {
            tvcPluginServer server;
            for (int nRound = 0; nRound < 200; ++nRound) {
                const auto lExpected = static_cast<std::int32_t>(folder.names.size());
                bool bRight = server.LoadAllPlugins(folder.strFolder, "*.so", nullptr) == lExpected;
                server.GetAllPluginInfos();
                // Stops at the first mismatch, and is not entered after a wrong count, when the
                // indices might not exist. A round therefore adds at most one to nWrong.
                for (std::int32_t i = 0; bRight && i < lExpected; ++i)
                    bRight =
                        server.GetSafedPluginInfo(i).GetName() == folder.names[static_cast<std::size_t>(i)];
                nWrong += bRight ? 0 : 1;
                // Empties the server so that the next round counts from index 0 again.
                server.UnloadAllPlugins(nullptr);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(nWrong, 0);
}

TEST_F(tvcPluginServerSafetyTest, EachThreadReadsTheReportOfItsOwnCall)
{
    const std::string strBad = Write("bad.so", "not a module");
    tvcPluginServer server;
    std::atomic<int> nWrong{0};
    // Both threads call the same server. If the report were shared between threads, a load by the
    // other one between LoadPlugin and GetLastReport would replace it and be counted here.
    const auto worker = [&](const std::string& strPath, tveVerdict eVerdict) {
        for (int i = 0; i < 300; ++i) {
            const std::int32_t lResult = server.LoadPlugin(strPath, nullptr);
            const std::vector<tvsPluginNote> report = server.GetLastReport();
            if (report.size() != 1 || report[0].strFile != strPath || report[0].eVerdict != eVerdict)
                ++nWrong;
            if (lResult == tvrReady) {
                // Unload the newest copy of this thread's plug-in; the other thread adds none.
                server.UnloadPlugin(server.GetLoadedPlugins() - 1, nullptr);
                // A successful unload replaces the report of the load before it with an empty one.
                if (!server.GetLastReport().empty())
                    ++nWrong;
            }
        }
    };
    std::thread good(worker, std::string(FXA_PATH), tvvLoaded);
    std::thread bad(worker, strBad, tvvRefused);
    good.join();
    bad.join();
    EXPECT_EQ(nWrong, 0);
    // The report belongs to the server the call was made on.
    EXPECT_EQ(server.LoadPlugin(strBad, nullptr), tvrRefused);
    EXPECT_EQ(server.GetLastReport().size(), 1u);
    // This thread has just made a call with a note, yet a new server reports none.
    EXPECT_TRUE(tvcPluginServer().GetLastReport().empty());
}

} // namespace
