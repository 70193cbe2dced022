// Probes of fixtures that crash, abort, exit, hang or attack the answer channel: each gets its
// own verdict, the parent survives every one, and a folder probe returns them all.
#include <string>

#include <gtest/gtest.h>

#include "tovLetCrashesThrough.h"
#include "tovProbeTestSupport.h"

namespace {

using TOV::Test::tvsProbeCase;

// ExpectCase checks these rows for the single-file and the folder probe alike. It compares the
// code only for tvpCrashed and tvpExited, so the 120 of fxClosesChannel is not checked, and a null
// step skips the step check. The 1500 ms in the fxInitLoops text has to change together with
// tvcTestProbe::kTimeoutMs.
const tvsProbeCase g_aCases[] = {
    {"fxWellBehaved", TOV::tvpLoaded, nullptr, "", 0, ""},
    {"fxConstructorCrashes", TOV::tvpCrashed, "loading", "SIGSEGV", 11, "crashed with SIGSEGV while loading"},
    {"fxInitAborts", TOV::tvpCrashed, "tovInitialize", "SIGABRT", 6, "crashed with SIGABRT in tovInitialize"},
    {"fxInitExits", TOV::tvpExited, "tovInitialize", "", 7, "ended with exit code 7 in tovInitialize"},
    {"fxInitLoops", TOV::tvpHung, "tovInitialize", "", 0,
     "no answer within 1500 ms in tovInitialize; killed"},
    {"fxInitPrints", TOV::tvpLoaded, nullptr, "", 0, ""},
    {"fxGetInfoCrashes", TOV::tvpCrashed, "tovGetInfo", "SIGSEGV", 11, "in tovGetInfo"},
    {"fxShutdownCrashes", TOV::tvpCrashed, "tovShutdown", "SIGSEGV", 11, "in tovShutdown"},
    {"fxClosesChannel", TOV::tvpUnreadable, "loading", "", 120, "channel was closed under it while loading"},
    {"fxForgesAnswer", TOV::tvpUnreadable, "loading", "", 0, "line 3 is not understood"},
    {"fxFloodsChannel", TOV::tvpUnreadable, nullptr, "", 0, "more than 1048576 bytes"},
};

} // namespace

// Under qemu-user the fixture that closes every pipe it finds does not find its channel among
// the descriptors qemu shows it (the child answers in full): that case is left out there.
bool LeftOutHere(const tvsProbeCase& expected)
{
#ifdef TOV_TEST_UNDER_QEMU
    return std::string(expected.pszFixture) == "fxClosesChannel";
#else
    (void)expected;
    return false;
#endif
}

TEST(tvcPluginProbeCrashTest, EachFixtureGetsItsOwnVerdict)
{
    TOV::Test::LetCrashesThrough();
    TOV::Test::tvcTestProbe probe;
    for (const tvsProbeCase& expected : g_aCases) {
        if (!LeftOutHere(expected))
            TOV::Test::ExpectCase(expected, probe.ProbeFile(TOV::Test::Fixture(expected.pszFixture)));
    }
}

TEST(tvcPluginProbeCrashTest, AFolderProbeReturnsEveryVerdictInNameOrder)
{
#ifdef TOV_TEST_UNDER_QEMU
    GTEST_SKIP() << "the folder holds fxClosesChannel, whose verdict differs under qemu-user";
#endif
    TOV::Test::LetCrashesThrough();
    TOV::Test::ExpectFolderVerdicts(g_aCases, sizeof g_aCases / sizeof g_aCases[0]);
}
