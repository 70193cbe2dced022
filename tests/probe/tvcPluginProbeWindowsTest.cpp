// Probes of Windows fixtures: access violations in DllMain, tovGetInfo and tovRun, ExitProcess
// from tovInitialize and a hang, each with its verdict; the parent survives every one.
#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <tov/tvcPluginServer.h>

#include "tovProbeTestSupport.h"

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

// A helper whose file another process holds open for a moment (a virus scanner, say) starts
// once it is free again; one held for good is a verdict that says how often it was tried.
TEST(tvcPluginProbeWindowsTest, AHelperHeldForAMomentStartsOnALaterTry)
{
    const std::wstring wstrHelper = std::filesystem::u8path(TOV_PROBE_HELPER_PATH).wstring();
    const auto hold = [&] {
        return CreateFileW(wstrHelper.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    TOV::Test::tvcTestProbe probe;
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
