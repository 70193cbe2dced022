// Probes of fixtures that crash, abort, exit, hang or attack the answer channel: each gets its
// own verdict, the parent survives every one, and a folder probe returns them all.
#include <gtest/gtest.h>

#include "tovLetCrashesThrough.h"
#include "tovProbeTestSupport.h"

namespace {

using TOV::Test::tvsProbeCase;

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
    // The child writes its answer at its end: a channel closed or forged while it loaded shows
    // when it has gone through every step.
    {"fxClosesChannel", TOV::tvpUnreadable, "tovShutdown", "", 120, "channel was closed under it in tovShutdown"},
    {"fxForgesAnswer", TOV::tvpUnreadable, "tovShutdown", "", 0, "line 3 is not understood"},
    {"fxFloodsChannel", TOV::tvpUnreadable, nullptr, "", 0, "more than 1048576 bytes"},
};

} // namespace

TEST(tvcPluginProbeCrashTest, EachFixtureGetsItsOwnVerdict)
{
    TOV::Test::LetCrashesThrough();
    TOV::Test::tvcTestProbe probe;
    for (const tvsProbeCase& expected : g_aCases)
        TOV::Test::ExpectCase(expected, probe.ProbeFile(TOV::Test::Fixture(expected.pszFixture)));
}

TEST(tvcPluginProbeCrashTest, AFolderProbeReturnsEveryVerdictInNameOrder)
{
    TOV::Test::LetCrashesThrough();
    TOV::Test::ExpectFolderVerdicts(g_aCases, sizeof g_aCases / sizeof g_aCases[0]);
}
