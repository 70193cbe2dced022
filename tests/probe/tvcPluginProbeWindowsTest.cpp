// Probes of Windows fixtures: access violations in DllMain, tovGetInfo and tovRun, ExitProcess
// from tovInitialize and a hang, each with its verdict; the parent survives every one.
#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <tov/tvcPluginServer.h>

#include "tovProbeTestSupport.h"
#include "tovScratchFolder.h"

namespace {

using TOV::Test::tvsProbeCase;

// The loader may stop an access violation in DllMain itself (Wine does, so does Windows on
// some versions): then the load is refused, and either way the parent goes on.
const tvsProbeCase g_aCases[] = {
    {"fxWinWellBehaved", TOV::tvpLoaded, nullptr, "", 0, ""},
    {"fxWinInitExitsProcess", TOV::tvpExited, "tovInitialize", "", 7,
     "ended with exit code 7 in tovInitialize"},
    {"fxWinInitLoops", TOV::tvpHung, "tovInitialize", "", 0,
     "no answer within 1500 ms in tovInitialize; killed"},
    {"fxWinGetInfoFaults", TOV::tvpCrashed, "tovGetInfo", "exception 0xC0000005 (access violation)",
     static_cast<std::int64_t>(0xC0000005),
     "crashed with exception 0xC0000005 (access violation) in tovGetInfo"},
    // A check never runs the plug-in's work: a fault in tovRun does not show.
    {"fxWinRunFaults", TOV::tvpLoaded, nullptr, "", 0, ""},
};

} // namespace

TEST(tvcPluginProbeWindowsTest, EachFixtureGetsItsOwnVerdict)
{
    TOV::Test::tvcTestProbe probe;
    for (const tvsProbeCase& expected : g_aCases)
        TOV::Test::ExpectCase(expected, probe.ProbeFile(TOV::Test::Fixture(expected.pszFixture)));
}

TEST(tvcPluginProbeWindowsTest, AnAccessViolationInDllMainCostsOnlyItsVerdict)
{
    TOV::Test::tvcTestProbe probe;
    const TOV::tvsProbeResult result = probe.ProbeFile(TOV::Test::Fixture("fxWinDllMainFaults"));
    if (result.eVerdict == TOV::tvpCrashed) {
        EXPECT_EQ("loading", result.strStep);
        EXPECT_EQ("exception 0xC0000005 (access violation)", result.strCause);
    } else {
        EXPECT_EQ(TOV::tvpRefused, result.eVerdict)
            << TOV::ProbeVerdictText(result.eVerdict) << ": " << result.strReason;
    }
    EXPECT_FALSE(result.strReason.empty());
}

TEST(tvcPluginProbeWindowsTest, AFolderProbeReturnsEveryVerdictInNameOrder)
{
    TOV::Test::ExpectFolderVerdicts(g_aCases, sizeof g_aCases / sizeof g_aCases[0]);
}

namespace {

// The processes of this session running ping.exe.
int PingsRunning()
{
    int iCount = 0;
    const HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return -1;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL bMore = Process32FirstW(hSnapshot, &entry); bMore; bMore = Process32NextW(hSnapshot, &entry)) {
        if (lstrcmpiW(entry.szExeFile, L"ping.exe") == 0)
            ++iCount;
    }
    CloseHandle(hSnapshot);
    return iCount;
}

} // namespace

// What Wine enforces of the job: everything in it ends with it. (Wine keeps neither integrity
// levels nor the job's memory limit or UI restrictions: the README says so.)
TEST(tvcPluginProbeWindowsTest, AProcessTheModuleStartedDoesNotOutliveTheProbe)
{
    const int iBefore = PingsRunning();
    ASSERT_GE(iBefore, 0);
    // The module starts ping.exe and hangs; while the probe waits, the ping is seen.
    std::atomic<bool> bDone{false};
    std::atomic<bool> bSeen{false};
    std::thread watcher([&] {
        while (!bDone && !bSeen) {
            bSeen = PingsRunning() > iBefore;
            Sleep(10);
        }
    });
    TOV::Test::tvcTestProbe probe;
    const TOV::tvsProbeResult result = probe.ProbeFile(TOV::Test::Fixture("fxWinStartsProcessHangs"));
    bDone = true;
    watcher.join();
    EXPECT_EQ(TOV::tvpHung, result.eVerdict) << result.strReason;
    EXPECT_TRUE(bSeen) << "the module's process never ran";
    // The job's end is the system's: give it a moment to take the last process down.
    int iAfter = PingsRunning();
    for (int i = 0; i < 50 && iAfter > iBefore; ++i) {
        Sleep(20);
        iAfter = PingsRunning();
    }
    EXPECT_EQ(iBefore, iAfter);
}

// A helper whose file another process holds open for a moment (a virus scanner, say) starts
// once it is free again; one held for good is a verdict that says how often it was tried.
TEST(tvcPluginProbeWindowsTest, AHelperHeldForAMomentStartsOnALaterTry)
{
    namespace fs = std::filesystem;
    // A copy of the helper with the DLLs beside it, so that the tests running meanwhile keep
    // theirs.
    const TOV::Test::tvcScratchFolder folder("tovProbeHeld");
    const fs::path pathHelper = fs::u8path(TOV_PROBE_HELPER_PATH);
    for (const fs::directory_entry& entry : fs::directory_iterator(pathHelper.parent_path())) {
        if (entry.path().extension() == ".dll")
            folder.Copy(entry.path().u8string(), entry.path().filename().u8string());
    }
    const fs::path pathCopy = folder.Copy(pathHelper.u8string(), pathHelper.filename().u8string());
    const std::wstring wstrHelper = pathCopy.wstring();
    const auto hold = [&] {
        return CreateFileW(wstrHelper.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    TOV::Test::tvcTestProbe probe;
    probe.SetHelper(pathCopy.u8string());
    const HANDLE hForGood = hold();
    ASSERT_NE(hForGood, INVALID_HANDLE_VALUE);
    const TOV::tvsProbeResult held = probe.ProbeFile(TOV::Test::Fixture("fxWinWellBehaved"));
    CloseHandle(hForGood);
    EXPECT_EQ(TOV::tvpNotStarted, held.eVerdict) << held.strReason;
    EXPECT_NE(held.strReason.find("(tried 4 times)"), std::string::npos) << held.strReason;

    const HANDLE hForAMoment = hold();
    ASSERT_NE(hForAMoment, INVALID_HANDLE_VALUE);
    std::thread release([hForAMoment] {
        Sleep(60);
        CloseHandle(hForAMoment);
    });
    const TOV::tvsProbeResult started = probe.ProbeFile(TOV::Test::Fixture("fxWinWellBehaved"));
    release.join();
    EXPECT_EQ(TOV::tvpLoaded, started.eVerdict) << started.strReason;
}
