// The scaffold's record outlives the module's other static objects: they read it while they are
// made and while they are destroyed, wherever they stand beside it, and the release destroys it
// after them. A read of a destroyed record shows as a wrong name here and as a use after free
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <string>

#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginServer.h>

namespace {

constexpr char kExpected[] = "fxRecordReadersWithALongName;fxRecordReadersWithALongName;";

TEST(ScaffoldLifetime, StaticObjectsReadTheRecordWhileMadeAndDestroyed)
{
    char szSeenAtEnd[256] = "";
    char szSeenAtStart[256] = "";
    {
        TOV::tvcPluginServer server;
        TOV::tvcPluginArgs initArgs;
        initArgs.SetArg(szSeenAtEnd);
        ASSERT_EQ(server.LoadPlugin(FXRECORDREADERS_PATH, &initArgs), TOV::tvrReady);
        TOV::tvcPluginArgs runArgs;
        runArgs.SetArg(szSeenAtStart);
        ASSERT_TRUE(server.RunPlugin(0, &runArgs));
        EXPECT_STREQ(szSeenAtStart, kExpected);
        EXPECT_STREQ(szSeenAtEnd, "") << "destroyed while loaded";
        ASSERT_TRUE(server.UnloadPlugin(0, nullptr));
    }
    EXPECT_STREQ(szSeenAtEnd, kExpected);
}

} // namespace
