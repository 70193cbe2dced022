// Build notes on real modules: what must keep loading loads, what was built incompatibly, on
// purpose or written into a copy's note, is refused before any of its code runs with both sides
// named, damaged notes are refused, and descriptions come from the file alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tovBuildNote.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvsPluginDescription.h>

#include "tovScratchFolder.h"
#include "tovTestSupport.h"

using namespace TOV;

namespace {

// Joins the path only; whether the file was built is for the caller to ask, as the loop over the
// variations does for fxClang.
std::string Built(const std::string& strName)
{
    return std::string(TOV_BUILT_FIXTURES) + "/" + strName + g_szModuleSuffix;
}

// stat follows links, so a dangling link counts as absent, and so does any path stat fails on for
// another reason.
bool Exists(const std::string& strPath)
{
    struct stat info {};
    return stat(strPath.c_str(), &info) == 0;
}

using TOV::Test::ReadBytes;
using TOV::Test::WriteBytes;

// A scratch folder for patched copies that takes the fixtures' marks (TOV_TEST_MARKS) while it
// lives.
class tvcScratch {
public:
    // m_Folder is initialised before this body runs, so the variable names a folder that is
    // already there. The 1 overwrites a value set outside, which the destructor removes rather
    // than restores.
    tvcScratch() { setenv("TOV_TEST_MARKS", m_Folder.Path().c_str(), 1); }
    // Runs before m_Folder is destroyed, so no code loaded later can be pointed at a folder that
    // is gone.
    ~tvcScratch() { unsetenv("TOV_TEST_MARKS"); }
    // A copy's destructor would unset the variable while the first object still counts on it.
    tvcScratch(const tvcScratch&) = delete;
    tvcScratch& operator=(const tvcScratch&) = delete;
    std::string Path(const std::string& strName) const { return m_Folder.File(strName).string(); }
    // A mark is a file named after the fixture. It shows that the module's code ran, which a
    // verdict alone cannot show.
    bool Marked(const std::string& strFixture) const { return Exists(Path(strFixture)); }

private:
    const TOV::Test::tvcScratchFolder m_Folder{"tovNote"};
};

// Where a note's data lies. The rest of the note is reached backwards from offset: the name size
// at offset - 16, the data size at offset - 12, the type at offset - 8 and the four bytes of the
// owner name at offset - 4.
struct tvsNoteAt {
    std::size_t offset; // of its data in the file
    // As the note's own header states it; it is not compared with the length of the file.
    std::uint32_t uSize;
};

// The data of every tov note in a module image.
std::vector<tvsNoteAt> NoteData(const std::vector<unsigned char>& bytes)
{
    std::vector<tvsNoteAt> vecOffsets;
    // i is the place of an owner name. It starts at 12 so that the three header words before it
    // exist, and steps by 4, so only names at multiples of 4 are found. A name at 512 has its
    // header at 500 and its data at 516. An image under 16 bytes gives an empty list.
    for (std::size_t i = 12; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t aHead[3];
        // Copied out rather than read through a cast pointer, which would break the aliasing
        // rules.
        std::memcpy(aHead, &bytes[i - 12], sizeof aHead);
        // Four bytes are compared, so the closing zero of the name counts too. The whole file is
        // searched, not only its note segments, and the name size and type keep a stray "tov"
        // string from passing for a note.
        if (std::memcmp(&bytes[i], "tov", 4) == 0 && aHead[0] == 4 &&
            (aHead[2] == kBuildNoteType || aHead[2] == kRecordNoteType)) {
            vecOffsets.push_back(tvsNoteAt{i + 4, aHead[1]});
        }
    }
    return vecOffsets;
}

// The place of a key field in a note's data.
constexpr std::size_t Field(std::uint32_t tvsBuildKey::*pField)
{
    // The places are written out by hand and must follow the layout of the note. What is not
    // listed falls through to 44, the place the debug layout rows rely on, so another field needs
    // a branch of its own before that.
    return pField == &tvsBuildKey::uFormat         ? 0
           : pField == &tvsBuildKey::uTovMajor     ? 4
           : pField == &tvsBuildKey::uRecordLayout ? 12
           : pField == &tvsBuildKey::uCompiler     ? 16
           : pField == &tvsBuildKey::uPointerSize  ? 32
           : pField == &tvsBuildKey::uUnwinding    ? 36
           : pField == &tvsBuildKey::uCRunTime     ? 40
                                                   : 44;
}

// GCC for a host built by clang, clang for one built by GCC: a compiler of the same C++ ABI.
std::uint32_t OtherItaniumCompiler(const tvsBuildKey& host)
{
    // Written into both notes this value must still load; written into the first alone it makes
    // the two disagree, which is refused.
    return host.uCompiler == tvkClang ? tvkGcc : tvkClang;
}

// A copy of plUpcase with a 32-bit word of every tov note's data that reaches so far (or only
// of the first) set.
std::string PatchedCopy(const tvcScratch& scratch, const std::string& strName, std::size_t at,
                        std::uint32_t uValue, bool bFirstOnly = false)
{
    // Read afresh for each copy, so a copy carries one change and the built module stays as it
    // was.
    std::vector<unsigned char> bytes = ReadBytes(TOV_PATH_plUpcase);
    const std::vector<tvsNoteAt> vecNotes = NoteData(bytes);
    // EXPECT, since an ASSERT returns without a value and cannot stand in a function that returns
    // a string.
    EXPECT_EQ(vecNotes.size(), 2u) << "plUpcase has a build note and a record note";
    for (const tvsNoteAt& note : vecNotes) {
        // Keeps the write inside the note. A word at 60 needs 64 bytes of data, so a shorter note
        // is passed over and only a longer one is changed.
        if (at + sizeof uValue > note.uSize)
            continue;
        std::memcpy(&bytes[note.offset + at], &uValue, sizeof uValue);
        // Stops after the first note that was changed; notes passed over as too short do not
        // count.
        if (bFirstOnly)
            break;
    }
    const std::string strPath = scratch.Path(strName + g_szModuleSuffix);
    WriteBytes(strPath, bytes);
    return strPath;
}

// Loads strPath through a server of its own; the reason of the refusal, or "" after loading.
std::int32_t Load(const std::string& strPath, std::string& strReason)
{
    // A new server for each call, so the reason read below can only come from this load.
    tvcPluginServer server;
    const std::int32_t lResult = server.LoadPlugin(strPath, nullptr);
    strReason = server.GetLastReason();
    return lResult;
}

} // namespace

TEST(tovBuildNoteTest, UsualBuildVariationsKeepLoading)
{
    tvcScratch scratch;
    const std::string strHost = BuildKeyText(HostBuildKey());
    for (const char* pszFixture :
         {"fxPlain", "fxO0", "fxLto", "fxBindNow", "fxSysvHash", "fxPackedRelocs", "fxClang"}) {
        SCOPED_TRACE(pszFixture);
        const std::string strPath = Built(pszFixture);
        if (!Exists(strPath)) {
            // Any other missing fixture fails here and ends the test, so the continue is reached
            // for fxClang alone.
            ASSERT_STREQ(pszFixture, "fxClang") << "only the clang build may be missing (no clang++)";
            continue;
        }
        // Described before it is loaded: the mark must still be absent after this and present
        // after the load. The second check proves that the fixture does leave marks, without which
        // the first would mean nothing.
        const tvsPluginDescription described = DescribePlugin(strPath);
        EXPECT_EQ(described.eVerdict, tvdDescribed) << described.strReason;
        EXPECT_EQ(described.Record.GetName(), pszFixture);
        EXPECT_EQ(scratch.Marked(pszFixture), false);
        tvcPluginServer server;
        EXPECT_EQ(server.LoadPlugin(strPath, nullptr), tvrReady) << server.GetLastReason();
        EXPECT_TRUE(scratch.Marked(pszFixture));
        // ASSERT, because the next line reads element 0.
        ASSERT_EQ(server.GetLastReport().size(), 1u);
        EXPECT_EQ(server.GetLastReport()[0].strReason, "");
        // The clang build may differ from the host in its key and must load all the same, so only
        // its compiler is checked, not the whole text.
        if (std::string(pszFixture) == "fxClang")
            EXPECT_EQ(described.Key.uCompiler, tvkClang) << BuildKeyText(described.Key);
        else
            EXPECT_EQ(BuildKeyText(described.Key), strHost);
    }
}

TEST(tovBuildNoteTest, ModulesBuiltIncompatiblyOnPurposeAreRefusedBeforeAnyCodeRuns)
{
    tvcScratch scratch;
    const struct {
        const char* pszFixture;
        const char* pszReason;
    } aCases[] = {
        {"fxOldStringAbi", "built with libstdc++ and the old string ABI; this host uses the new one"},
        {"fxDebugContainers", "built with libstdc++'s debug containers (_GLIBCXX_DEBUG); this host uses "
                              "libstdc++'s normal containers"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszFixture);
        const std::string strPath = Built(c.pszFixture);
        std::string strReason;
        EXPECT_EQ(Load(strPath, strReason), tvrRefused);
        EXPECT_EQ(strReason, c.pszReason);
        // The refusal has to come before the module is mapped; the missing mark below shows that
        // no constructor ran either.
        EXPECT_FALSE(TOV::Test::IsModuleLoaded(strPath));
        EXPECT_FALSE(scratch.Marked(c.pszFixture));
        const tvsPluginDescription described = DescribePlugin(strPath);
        EXPECT_EQ(described.eVerdict, tvdRefused);
        EXPECT_EQ(described.strReason, c.pszReason);
        // The key is handed out even with a refusal, so a caller can show what the module was
        // built with, while the record is held back.
        EXPECT_TRUE(described.bHasKey);
        EXPECT_FALSE(described.bHasRecord);
    }
    // A scan skips them the same way and loads the rest.
    tvcPluginServer server;
    // Six is the number of variations that must exist: the seven of the first test without
    // fxClang, which may be missing.
    EXPECT_GE(server.LoadAllPlugins(TOV_BUILT_FIXTURES, "", nullptr), 6);
    for (const tvsPluginNote& note : server.GetLastReport()) {
        // Every file the scan reports, apart from these two, has to load. Another incompatible
        // fixture put into this folder must be named here as well.
        const bool bIncompatible = note.strFile.find("fxOldStringAbi") != std::string::npos ||
                                   note.strFile.find("fxDebugContainers") != std::string::npos;
        EXPECT_EQ(note.eVerdict, bIncompatible ? tvvRefused : tvvLoaded)
            << note.strFile << ": " << note.strReason;
    }
}

TEST(tovBuildNoteTest, KeysWrittenIntoTheNoteAreJudgedWithBothSidesNamed)
{
    tvcScratch scratch;
    const tvsBuildKey host = HostBuildKey();
    // The minor number is the host's because the patches for this row change only the record
    // layout and the major number.
    const std::string strLayout = "compiled against tov 2." + std::to_string(host.uTovMinor) +
                                  " records (layout 2); this host reads tov " + std::to_string(host.uTovMajor) + ".x records (layout 1)";
    // Only the compiler word is patched, so the version beside it stays. With a host built by GCC
    // 13 the text starts "built with MSVC 13 and the Microsoft C++ ABI".
    const std::string strCompiler = "built with MSVC " + std::to_string(host.uCompilerMajor) +
                                    " and the Microsoft C++ ABI; this host was built with " +
                                    (host.uCompiler == tvkClang ? "clang " : "GCC ") +
                                    std::to_string(host.uCompilerMajor) + " and the Itanium C++ ABI";
    // Each row changes one word and leaves the rest of the key alone, so the reason can name that
    // word only. Of these rows otherItanium and newerMinor must load; newerMinor gives its place
    // as a bare 8, which Field has no branch for.
    const struct {
        const char* pszName;
        std::size_t at;
        std::uint32_t uValue;
        std::string strReason; // empty: loads
    } aCases[] = {
        {"layout2", Field(&tvsBuildKey::uRecordLayout), 2, ""}, // the release below makes the text
        {"otherPointer", Field(&tvsBuildKey::uPointerSize), sizeof(void*) == 8 ? 4u : 8u,
         sizeof(void*) == 8 ? "built for 32-bit code; this host is 64-bit" : "built for 64-bit code; this host is 32-bit"},
        {"msvc", Field(&tvsBuildKey::uCompiler), tvkMsvc, strCompiler},
        {"otherItanium", Field(&tvsBuildKey::uCompiler), OtherItaniumCompiler(host), ""},
        {"sjlj", Field(&tvsBuildKey::uUnwinding), tvkSjlj,
         "built with SJLJ exception unwinding; this host unwinds with DWARF"},
        {"msvcrt", Field(&tvsBuildKey::uCRunTime), tvkMsvcrt, "built for msvcrt; this host uses glibc"},
        {"format2", Field(&tvsBuildKey::uFormat), 2,
         "written in build-note format 2; this host reads format 1"},
        {"newerMinor", 8, host.uTovMinor + 3, ""},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::string strPath = PatchedCopy(scratch, c.pszName, c.at, c.uValue);
        std::string strExpected = c.strReason;
        // PatchedCopy sets one word, and this case needs two: the layout is already 2 and the
        // major number follows here.
        if (std::string(c.pszName) == "layout2") {
            // Another major release with its own record layout.
            std::vector<unsigned char> bytes = ReadBytes(strPath);
            // Both notes are changed alike; if one kept the old major number, the module would be
            // refused for notes that disagree and not for its layout.
            for (const tvsNoteAt& note : NoteData(bytes)) {
                const std::uint32_t uMajor = 2;
                // Offset 4 is the place Field gives for uTovMajor.
                std::memcpy(&bytes[note.offset + 4], &uMajor, sizeof uMajor);
            }
            WriteBytes(strPath, bytes);
            strExpected = strLayout;
        }
        std::string strReason;
        EXPECT_EQ(Load(strPath, strReason), strExpected.empty() ? tvrReady : tvrRefused);
        EXPECT_EQ(strReason, strExpected);
        if (!strExpected.empty()) {
            EXPECT_FALSE(TOV::Test::IsModuleLoaded(strPath));
        }
        // The description has to reach the same verdict and word for word the same reason as the
        // server, for the copies that load as well.
        const tvsPluginDescription described = DescribePlugin(strPath);
        EXPECT_EQ(described.eVerdict, strExpected.empty() ? tvdDescribed : tvdRefused);
        EXPECT_EQ(described.strReason, strExpected);
    }
}

TEST(tovBuildNoteTest, DamagedNotesInAModuleAreRefusedWithTheirReason)
{
    tvcScratch scratch;
    const struct {
        const char* pszName;
        std::size_t at;
        std::uint32_t uValue;
        // Set for the row "disagree" alone: the first note names the other compiler while the
        // second keeps its own.
        bool bFirstOnly;
        // The start of the reason, not all of it: the row "texts" stops before the size of the
        // note, which the test does not fix.
        const char* pszReason;
    } aCases[] = {
        // Values out of range are no damage: the rule names them as unknown.
        {"pointer3", Field(&tvsBuildKey::uPointerSize), 3, false, "built for an unknown pointer size (3)"},
        {"layout0", Field(&tvsBuildKey::uRecordLayout), 0, false, "a damaged build note: record layout 0"},
        {"debug7", Field(&tvsBuildKey::uDebugLayout), 7, false,
         "built with libstdc++ and an unknown debug layout (7)"},
        {"disagree", Field(&tvsBuildKey::uCompiler), OtherItaniumCompiler(HostBuildKey()), true,
         "a damaged build note: two notes of the module disagree"},
        {"flag2", 60, 2, false, "a damaged build note: a public-arguments flag of 2"},
        {"texts", 64, 100000, false, "a damaged build note: texts of 100000 bytes in a record note of"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = PatchedCopy(scratch, c.pszName, c.at, c.uValue, c.bFirstOnly);
        std::string strReason;
        EXPECT_EQ(Load(strPath, strReason), tvrRefused);
        // rfind with position 0 can match only at the very start, so this asks whether the reason
        // begins with the expected text.
        EXPECT_EQ(strReason.rfind(c.pszReason, 0), 0u) << strReason;
        EXPECT_EQ(DescribePlugin(strPath).strReason, strReason);
    }
    // A note whose size runs past its segment, and an owner name without its zero.
    std::vector<unsigned char> bytes = ReadBytes(TOV_PATH_plUpcase);
    // The place of the data of the first note in the file; at() throws if no note was found,
    // instead of reading past an empty list.
    const std::size_t first = NoteData(bytes).at(0).offset;
    std::vector<unsigned char> oversized = bytes;
    const std::uint32_t uHuge = 0x7FFFFFF0;
    // The data size lies 12 bytes before the data, ahead of the type and the name. The name size
    // stays 4, so the note is still recognised and only its length is wrong.
    std::memcpy(&oversized[first - 12], &uHuge, sizeof uHuge);
    WriteBytes(scratch.Path("oversized.so"), oversized);
    std::vector<unsigned char> unterminated = bytes;
    // The byte just before the data is the closing zero of the name: "tov" and its zero become
    // "tovx", with the stated name size still 4.
    unterminated[first - 1] = 'x';
    WriteBytes(scratch.Path("unterminated.so"), unterminated);
    std::string strReason;
    EXPECT_EQ(Load(scratch.Path("oversized.so"), strReason), tvrRefused);
    EXPECT_NE(strReason.find("runs past the end of its area"), std::string::npos) << strReason;
    EXPECT_EQ(Load(scratch.Path("unterminated.so"), strReason), tvrRefused);
    EXPECT_EQ(strReason, "a damaged build note: a note's owner name is not terminated");
}

TEST(tovBuildNoteTest, ModulesWithoutANoteLoadWithTheRemark)
{
    const std::string strPath = TOV_PATH_plGreeterNoMacros;
    const tvsPluginDescription described = DescribePlugin(strPath);
    // A missing note is no refusal. The module gets a verdict of its own, and the remark stands in
    // for the check that could not be made.
    EXPECT_EQ(described.eVerdict, tvdUnchecked);
    EXPECT_EQ(described.strReason, "no build note: its compatibility with this host was not checked");
    EXPECT_FALSE(described.bHasKey);
    EXPECT_FALSE(TOV::Test::IsModuleLoaded(strPath));
    tvcPluginServer server;
    EXPECT_EQ(server.LoadPlugin(strPath, nullptr), tvrReady);
    ASSERT_EQ(server.GetLastReport().size(), 1u);
    EXPECT_EQ(server.GetLastReport()[0].eVerdict, tvvLoaded);
    // The remark goes into the report entry of a module that loaded, so an entry with a reason is
    // not by itself a failure; its verdict decides.
    EXPECT_EQ(server.GetLastReport()[0].strReason, described.strReason);
    EXPECT_EQ(server.GetLastReason(), "") << "a remark, not a refusal";
}

TEST(tovBuildNoteTest, TheOneLineNoteOfAModuleWithoutMacrosIsCheckedButHoldsNoRecord)
{
    const std::vector<unsigned char> bytes = ReadBytes(TOV_PATH_fxOneLine);
    ASSERT_EQ(NoteData(bytes).size(), 1u) << "the build note alone";
    const tvsPluginDescription described = DescribePlugin(TOV_PATH_fxOneLine);
    EXPECT_EQ(described.eVerdict, tvdCompatible);
    EXPECT_EQ(described.strReason, "its build note holds no record");
    ASSERT_TRUE(described.bHasKey);
    EXPECT_EQ(BuildKeyText(described.Key), BuildKeyText(HostBuildKey()));
    EXPECT_FALSE(described.bHasRecord);
    // Without a record the description leaves an empty one, so bHasRecord has to be asked before
    // the names are used.
    EXPECT_EQ(described.Record.GetName(), "");
    tvcPluginServer server;
    EXPECT_EQ(server.LoadPlugin(TOV_PATH_fxOneLine, nullptr), tvrReady);
    ASSERT_EQ(server.GetLastReport().size(), 1u);
    EXPECT_EQ(server.GetLastReport()[0].strReason, "") << "checked: no remark";
    // The file holds no record, so this name can only come from the loaded module.
    EXPECT_EQ(server.GetPluginInfo(0).GetName(), "fxOneLine");
}

TEST(tovBuildNoteTest, DescriptionsComeFromTheFilesAloneAndMatchTheLoadedRecords)
{
    tvcScratch scratch;
    const std::vector<tvsPluginDescription> vecDescribed = DescribePlugins(TOV_BUILT_FIXTURES, "");
    // Eight are the six variations that must exist and the two incompatible modules; fxClang makes
    // one more where it was built.
    ASSERT_GE(vecDescribed.size(), 8u);
    for (const tvsPluginDescription& described : vecDescribed) {
        // Asked for each file before the loop loads it, so a description that had loaded the
        // module would show here.
        EXPECT_FALSE(TOV::Test::IsModuleLoaded(described.strFile)) << described.strFile;
        // Refused modules are described too but cannot be loaded for the comparison.
        if (described.eVerdict != tvdDescribed)
            continue;
        // One server for each file, so index 0 below is this plug-in.
        tvcPluginServer server;
        ASSERT_EQ(server.LoadPlugin(described.strFile, nullptr), tvrReady);
        tvcPluginInfo loaded = server.GetPluginInfo(0);
        tvcPluginInfo record = described.Record;
        EXPECT_EQ(record.GetName(), loaded.GetName());
        EXPECT_EQ(record.GetVendor(), loaded.GetVendor());
        EXPECT_EQ(record.GetInfo(), loaded.GetInfo());
        EXPECT_EQ(record.GetDescription(), loaded.GetDescription());
        EXPECT_EQ(record.GetHomepage(), loaded.GetHomepage());
        EXPECT_EQ(record.GetEmail(), loaded.GetEmail());
        EXPECT_EQ(record.GetUUID(), loaded.GetUUID());
        // Compared with fixed numbers rather than with the loaded record: each fixture described
        // here has to state version 2.5.7.
        EXPECT_EQ(record.GetMajorVersion(), 2);
        EXPECT_EQ(record.GetMinorVersion(), 5);
        EXPECT_EQ(record.GetBuildVersion(), 7);
        EXPECT_EQ(record.HasPublicArgs(), loaded.HasPublicArgs());
    }
    // A folder that cannot be entered is one refusal naming it.
    const std::vector<tvsPluginDescription> vecNone = DescribePlugins(scratch.Path("missing"), "");
    ASSERT_EQ(vecNone.size(), 1u);
    EXPECT_EQ(vecNone[0].eVerdict, tvdRefused);
    EXPECT_NE(vecNone[0].strReason.find("cannot be entered"), std::string::npos);
}
