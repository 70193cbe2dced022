// The compatibility matrix: one plug-in built by the tool chains and flags third-party authors
// use (tovBuildMatrix.sh built them for this run), each judged the same way by every path a
// host takes (LoadPlugin, the scan, ConsoleHost list, check and check --isolated), and the
// README's verdict table, which this test writes and holds the README's copy against.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvsBuildKey.h>

#include "tovTestProgram.h"

using namespace TOV;

namespace {

enum eExpected {
    kLoads,   // every path loads it, it runs, and its exception reaches the host as a failure
    kRefused, // every path refuses it with the reason, before any of its code runs
    kCrashes  // nothing in the file shows it: only a probe's child finds out, by crashing
};

struct tvsRow {
    const char* pszName;  // the module's file name and record name
    const char* pszBuild; // how it was built, for the table
    eExpected eVerdict;
    const char* pszReason; // the start of the reason (kRefused), or the remark (kLoads)
};

// clang-format off
const tvsRow g_aRows[] = {
    {"gcc", "g++ -O2", kLoads, ""},
    {"gcc-no-note", "g++ -O2, no note", kLoads, "no build note: its compatibility with this host was not checked"},
    {"clang", "clang++ -O2 (libstdc++)", kLoads, ""},
    {"clang-no-note", "clang++ -O2 (libstdc++), no note", kLoads, "no build note"},
    {"gcc-assertions", "g++ -D_GLIBCXX_ASSERTIONS", kLoads, ""},
    {"libcxx", "clang++ -stdlib=libc++", kRefused, "built with libc++; this host uses libstdc++"},
    {"libcxx-no-note", "clang++ -stdlib=libc++, no note", kRefused,
     "no build note, and the file needs libc++.so.1; this host uses libstdc++"},
    {"libcxx-copied-note", "clang++ -stdlib=libc++, a note of g++", kRefused,
     "the note says libstdc++; the file needs libc++.so.1"},
    {"old-abi", "g++ -D_GLIBCXX_USE_CXX11_ABI=0", kRefused,
     "built with libstdc++ and the old string ABI; this host uses the new one"},
    {"old-abi-no-note", "g++ -D_GLIBCXX_USE_CXX11_ABI=0, no note", kRefused,
     "no build note, and the file imports the names of the old string ABI"},
    {"old-abi-copied-note", "g++ -D_GLIBCXX_USE_CXX11_ABI=0, a note of g++", kRefused,
     "the note says libstdc++ with the new string ABI; the file imports the names of the old string ABI"},
    {"debug", "g++ -D_GLIBCXX_DEBUG", kRefused, "built with libstdc++'s debug containers (_GLIBCXX_DEBUG)"},
    {"debug-no-note", "g++ -D_GLIBCXX_DEBUG, no note", kRefused,
     "no build note, and the file imports libstdc++'s debug containers"},
    {"debug-copied-note", "g++ -D_GLIBCXX_DEBUG, a note of g++", kRefused,
     "the note says libstdc++'s normal containers; the file imports libstdc++'s debug containers"},
    {"asan", "g++ -fsanitize=address", kRefused,
     "built with AddressSanitizer, whose run time must come first in the process"},
    {"asan-no-note", "g++ -fsanitize=address, no note", kRefused, "built with AddressSanitizer"},
    {"clang-asan", "clang++ -fsanitize=address", kRefused, "built with AddressSanitizer"},
    {"tsan", "g++ -fsanitize=thread", kRefused,
     "built with ThreadSanitizer, whose run time cannot be loaded into a running process"},
    {"tsan-no-note", "g++ -fsanitize=thread, no note", kRefused, "built with ThreadSanitizer"},
    {"ubsan", "g++ -fsanitize=undefined (libubsan)", kLoads, ""},
    {"clang-ubsan", "clang++ -fsanitize=undefined (no run time of its own)", kRefused,
     "built with UndefinedBehaviorSanitizer, whose run time it expects from the process"},
    {"pack-struct", "g++ -fpack-struct=4", kRefused,
     "built with another layout of what crosses the boundary: std::string is 32 bytes aligned to 4"},
    {"pack-struct-no-note", "g++ -fpack-struct=4, no note", kCrashes, "crashed with SIGSEGV while loading"},
    {"static-runtime", "g++ -static-libstdc++ -static-libgcc", kRefused,
     "it carries its own C++ run time and unwinder, linked in statically"},
    {"static-runtime-no-note", "g++ -static-libstdc++ -static-libgcc, no note", kRefused,
     "it carries its own C++ run time and unwinder"},
    {"static-libstdcxx", "g++ -static-libstdc++", kRefused, "it carries its own C++ run time, linked in"},
    {"static-libgcc", "g++ -static-libgcc", kRefused, "it carries its own unwinder, linked in"},
};
// clang-format on

const std::string g_strModules = TOV_MATRIX_DIR "/modules";

bool Built(const tvsRow& row)
{
    return std::ifstream(g_strModules + "/" + row.pszName + ".so").good();
}

std::string PathOf(const tvsRow& row)
{
    return g_strModules + "/" + row.pszName + ".so";
}

bool StartsWith(const std::string& str, const std::string& strStart)
{
    return str.compare(0, strStart.size(), strStart) == 0;
}

std::vector<std::string> Split(const std::string& str, char separator)
{
    std::vector<std::string> vecParts;
    std::stringstream stream(str);
    std::string strPart;
    while (std::getline(stream, strPart, separator))
        vecParts.push_back(strPart);
    return vecParts;
}

// The rows of a TSV answer of ConsoleHost by the value of one column, each row as its columns.
std::map<std::string, std::map<std::string, std::string>> ByColumn(const std::string& strTsv, const char* pszKey)
{
    std::map<std::string, std::map<std::string, std::string>> rows;
    const std::vector<std::string> vecLines = Split(strTsv, '\n');
    if (vecLines.empty())
        return rows;
    const std::vector<std::string> vecHeads = Split(vecLines[0], '\t');
    for (std::size_t i = 1; i < vecLines.size(); ++i) {
        std::map<std::string, std::string> row;
        const std::vector<std::string> vecValues = Split(vecLines[i], '\t');
        for (std::size_t c = 0; c < vecHeads.size() && c < vecValues.size(); ++c)
            row[vecHeads[c]] = vecValues[c];
        rows[row[pszKey]] = row;
    }
    return rows;
}

// Runs plug-in lIndex over strText; its output, or the reason of its failure.
std::string RunOver(tvcPluginServer& server, std::int32_t lIndex, const std::string& strText)
{
    std::vector<char> vecOut(strText.size() + 1, '\0');
    tvcPluginArgs args;
    args.SetArg(0, const_cast<char*>(strText.c_str()));
    args.SetArg(1, vecOut.data());
    if (!server.RunPlugin(lIndex, &args))
        return "failed: " + server.GetLastReason();
    return vecOut.data();
}

class tovCompatMatrixTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (const tvsRow& row : g_aRows) {
            s_bAllBuilt = s_bAllBuilt && Built(row);
            s_bAnyBuilt = s_bAnyBuilt || Built(row);
        }
    }
    void SetUp() override
    {
        if (!s_bAnyBuilt)
            GTEST_SKIP() << "no matrix was built (a sanitizer build makes none)";
    }
    static bool s_bAllBuilt;
    static bool s_bAnyBuilt;
};
bool tovCompatMatrixTest::s_bAllBuilt = true;
bool tovCompatMatrixTest::s_bAnyBuilt = false;

TEST_F(tovCompatMatrixTest, LoadPluginLoadsOrRefusesEachBuildBeforeItsCodeRuns)
{
    for (const tvsRow& row : g_aRows) {
        if (!Built(row) || row.eVerdict == kCrashes)
            continue; // the crash would be this program's
        SCOPED_TRACE(row.pszName);
        tvcPluginServer server;
        const std::int32_t lResult = server.LoadPlugin(PathOf(row), nullptr);
        if (row.eVerdict == kRefused) {
            EXPECT_EQ(lResult, tvrRefused);
            EXPECT_TRUE(StartsWith(server.GetLastReason(), row.pszReason)) << server.GetLastReason();
            continue;
        }
        ASSERT_EQ(lResult, tvrReady) << server.GetLastReason();
        ASSERT_EQ(server.GetLastReport().size(), 1u);
        EXPECT_TRUE(StartsWith(server.GetLastReport()[0].strReason, row.pszReason))
            << server.GetLastReport()[0].strReason;
        EXPECT_EQ(server.GetPluginInfo(0).GetName(), row.pszName);
        // The record the note declared and the one the plug-in gives agree: nothing reported.
        EXPECT_TRUE(server.GetLastReport().empty());
        EXPECT_EQ(RunOver(server, 0, "abc"), "abc");
        EXPECT_EQ(RunOver(server, 0, "throw"), "failed: tovRun threw std::runtime_error: thrown by throw");
    }
}

TEST_F(tovCompatMatrixTest, TheScanListAndCheckGiveEveryBuildTheSameVerdict)
{
    tvcPluginServer server;
    // A scan of the whole folder, but for the build that crashes whoever loads it.
    std::int32_t lLoaded = 0;
    for (const tvsRow& row : g_aRows)
        lLoaded += Built(row) && row.eVerdict == kLoads ? 1 : 0;
    const std::string strScan = TOV_MATRIX_DIR "/scan";
    ASSERT_EQ(server.LoadAllPlugins(strScan, "*.so", nullptr), lLoaded) << server.GetLastReason();
    std::map<std::string, tvsPluginNote> scanned;
    for (const tvsPluginNote& note : server.GetLastReport())
        scanned[note.strFile.substr(note.strFile.rfind('/') + 1)] = note;

    const TOV::Test::tvsProgramOutcome list = TOV::Test::RunProgram(TOV_CONSOLEHOST, {"--dir", strScan, "list", "--format=tsv"});
    const auto listed = ByColumn(list.strOut, "name");
    std::map<std::string, std::map<std::string, std::string>> checked[2];
    const char* const apszCheck[] = {"check", "check --isolated"};
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> vecArgs{"--dir", g_strModules, "check", "--format=tsv"};
        if (i == 1)
            vecArgs.push_back("--isolated");
        const TOV::Test::tvsProgramOutcome check = TOV::Test::RunProgram(TOV_CONSOLEHOST, vecArgs);
        checked[i] = ByColumn(check.strOut, "file");
    }
    for (const tvsRow& row : g_aRows) {
        if (!Built(row))
            continue;
        SCOPED_TRACE(row.pszName);
        const std::string strFile = std::string(row.pszName) + ".so";
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(apszCheck[i]);
            const auto& got = checked[i][PathOf(row)];
            const char* pszVerdict = row.eVerdict == kLoads ? "loaded" : row.eVerdict == kRefused ? "refused" : "crashed";
            EXPECT_EQ(got.count("verdict") ? got.at("verdict") : "", pszVerdict);
            if (row.eVerdict != kLoads) {
                EXPECT_TRUE(StartsWith(got.count("reason") ? got.at("reason") : "", row.pszReason));
            }
        }
        if (row.eVerdict == kCrashes)
            continue;
        const auto it = scanned.find(strFile);
        ASSERT_NE(it, scanned.end());
        EXPECT_EQ(it->second.eVerdict, row.eVerdict == kLoads ? tvvLoaded : tvvRefused);
        EXPECT_TRUE(StartsWith(it->second.strReason, row.pszReason)) << it->second.strReason;
        // list shows the loadable ones and names every other with the scan's reason.
        EXPECT_EQ(listed.count(row.pszName), row.eVerdict == kLoads ? 1u : 0u);
        if (row.eVerdict == kRefused) {
            EXPECT_NE(list.strErr.find(strFile + ": refused: " + it->second.strReason), std::string::npos)
                << list.strErr;
        }
    }
}

// The table of the README, as this run found the builds: written beside the build, and held
// against the README's copy when every build could be made here.
TEST_F(tovCompatMatrixTest, TheReadmeTableIsTheOneThisRunFound)
{
    std::string strTable = "| Build | Every path (LoadPlugin, scan, list, check, check --isolated) |\n"
                           "| --- | --- |\n";
    for (const tvsRow& row : g_aRows) {
        tvcPluginServer server;
        std::string strVerdict;
        if (!Built(row)) {
            strVerdict = "not built here";
        } else if (row.eVerdict == kCrashes) {
            const TOV::Test::tvsProgramOutcome check =
                TOV::Test::RunProgram(TOV_CONSOLEHOST, {"check", "--format=tsv", PathOf(row)});
            const auto rows = ByColumn(check.strOut, "file");
            strVerdict = "**not detected**: check " +
                         (rows.count(PathOf(row)) ? rows.at(PathOf(row)).at("reason") : std::string("?"));
        } else if (server.LoadPlugin(PathOf(row), nullptr) == tvrRefused) {
            strVerdict = "refused: " + server.GetLastReason();
        } else {
            strVerdict = "loads, runs, its exception is caught";
            const std::string strRemark = server.GetLastReport().empty() ? "" : server.GetLastReport()[0].strReason;
            if (!strRemark.empty())
                strVerdict += " (" + strRemark + ")";
        }
        strTable += std::string("| `") + row.pszBuild + "` | " + strVerdict + " |\n";
    }
    std::ofstream(TOV_MATRIX_DIR "/verdicts.md") << strTable;
    if (!s_bAllBuilt)
        GTEST_SKIP() << "not every build could be made here: the README's table is not compared";
    std::ifstream readme(TOV_README);
    std::stringstream content;
    content << readme.rdbuf();
    const std::string strReadme = content.str();
    const std::string strBegin = "<!-- compatibility matrix: begin -->\n";
    const std::string strEnd = "<!-- compatibility matrix: end -->";
    const std::size_t begin = strReadme.find(strBegin);
    const std::size_t end = strReadme.find(strEnd);
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos);
    EXPECT_EQ(strReadme.substr(begin + strBegin.size(), end - begin - strBegin.size()), strTable)
        << "refresh the README's table: bash scripts/compat-table.sh";
}

} // namespace

namespace {

// Once loaded, the record the plug-in gives is the one used, and the report says that its
// note declared another; ConsoleHost does not run it under the name its note gave.
TEST(tovRecordNoteTest, TheLoadedRecordWinsOverItsNoteAndRunByNameRefusesIt)
{
    tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(TOV_PATH_fxRecordNoteLies, nullptr), tvrReady) << server.GetLastReason();
    EXPECT_EQ(server.GetPluginInfo(0).GetName(), "plInstance");
    const std::vector<tvsPluginNote> vecNotes = server.GetLastReport();
    ASSERT_EQ(vecNotes.size(), 1u);
    EXPECT_EQ(vecNotes[0].eVerdict, tvvLoaded);
    EXPECT_EQ(vecNotes[0].lIndex, 0);
    EXPECT_EQ(vecNotes[0].strReason, "its record note does not match the record it gives (name \"plInstance\", "
                                     "vendor \"Other\", version 2.0.0, API \"TextExampleAPI\"): the record it "
                                     "gives is used");
    // Reported once: the saved record is the plug-in's from then on.
    EXPECT_EQ(server.GetSafedPluginInfo(0).GetName(), "plInstance");
    EXPECT_EQ(server.GetPluginInfo(0).GetVendor(), "Other");
    EXPECT_TRUE(server.GetLastReport().empty());

    const std::string strFolder = std::string(TOV_PATH_fxRecordNoteLies).substr(
        0, std::string(TOV_PATH_fxRecordNoteLies).rfind('/'));
    const TOV::Test::tvsProgramOutcome run =
        TOV::Test::RunProgram(TOV_CONSOLEHOST, {"--dir", strFolder, "run", "abc", "plTrustedA"});
    EXPECT_NE(run.iExit, 0);
    EXPECT_NE(run.strErr.find("was loaded for 'plTrustedA', but it calls itself 'plInstance': not run"),
              std::string::npos)
        << run.strErr;
    EXPECT_EQ(run.strOut, "");
}

} // namespace
