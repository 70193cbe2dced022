// Each example module on its own: exactly four exports, no host library needed, and it loads
// and answers in a process that holds no libtov.so.
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <tov/tovEntryPoints.h>
#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>

namespace {

struct tvsModule {
    const char* pszName;
    const char* pszPath;
    bool bRunsWithoutArgs; // the text plug-ins refuse a run without their two arguments
    bool bScaffold;        // its record comes from TOV_PLUGIN_INFO
};

const tvsModule g_aModules[] = {
    {"plDowncase", TOV_PATH_plDowncase, false, true},
    {"plUpcase", TOV_PATH_plUpcase, false, true},
    {"plFlip", TOV_PATH_plFlip, false, true},
    {"plFlipSlow", TOV_PATH_plFlipSlow, false, true},
    {"plGreeter", TOV_PATH_plGreeter, true, true},
    {"plGreeterNoMacros", TOV_PATH_plGreeterNoMacros, true, false},
    {"plArgList", TOV_PATH_plArgList, true, true},
};

// The standard output of a command; the test fails when it cannot run or exits non-zero.
std::string RunTool(const std::string& strCommand)
{
    std::string strOutput;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr) {
        ADD_FAILURE() << "cannot run " << strCommand;
        return strOutput;
    }
    char aBuffer[4096];
    std::size_t nRead;
    while ((nRead = fread(aBuffer, 1, sizeof aBuffer, pPipe)) > 0)
        strOutput.append(aBuffer, nRead);
    EXPECT_EQ(pclose(pPipe), 0) << strCommand;
    return strOutput;
}

// How many loaded objects of the process have a path that contains pszPart.
int CountLoadedObjects(const char* pszPart)
{
    int nCount = 0;
    auto callback = [](dl_phdr_info* pInfo, size_t, void* pData) {
        auto* pState = static_cast<std::pair<const char*, int*>*>(pData);
        if (pInfo->dlpi_name != nullptr && std::strstr(pInfo->dlpi_name, pState->first) != nullptr)
            ++*pState->second;
        return 0;
    };
    std::pair<const char*, int*> state(pszPart, &nCount);
    dl_iterate_phdr(callback, &state);
    return nCount;
}

void PrintTo(const tvsModule& module, std::ostream* pStream)
{
    *pStream << module.pszName;
}

class PluginModuleTest : public ::testing::TestWithParam<tvsModule> {};

TEST_P(PluginModuleTest, ExportsExactlyTheFourEntryPoints)
{
    const std::string strSymbols =
        RunTool(std::string(TOV_NM) + " -D --defined-only '" + GetParam().pszPath + "'");
    std::istringstream lines(strSymbols);
    std::string strLine;
    std::set<std::string> setExported;
    while (std::getline(lines, strLine)) {
        std::istringstream fields(strLine);
        std::string strAddress, strType, strName;
        fields >> strAddress >> strType >> strName;
        // 'T': plain global code. A unique ('u') or weak symbol here would be a leak of the
        // module's own copy of the library or run time.
        EXPECT_EQ(strType, "T") << strLine;
        setExported.insert(strName);
    }
    EXPECT_EQ(setExported, (std::set<std::string>{"tovGetInfo", "tovInitialize", "tovRun", "tovShutdown"}));
}

TEST_P(PluginModuleTest, NeverNeedsTheHostLibrary)
{
    const std::string strDynamic = RunTool(std::string(TOV_READELF) + " -d '" + GetParam().pszPath + "'");
    std::istringstream lines(strDynamic);
    std::string strLine;
    int nNeeded = 0;
    while (std::getline(lines, strLine)) {
        if (strLine.find("(NEEDED)") == std::string::npos)
            continue;
        ++nNeeded;
        EXPECT_EQ(strLine.find("libtov"), std::string::npos) << strLine;
    }
    EXPECT_GT(nNeeded, 0) << "readelf listed no needed libraries at all:\n" << strDynamic;
}

// The record of the scaffold is destroyed by the module's own finaliser: an exit handler per
// module would be walked at every release of every module in the process.
TEST_P(PluginModuleTest, ScaffoldRegistersNoExitHandler)
{
    if (!GetParam().bScaffold)
        GTEST_SKIP() << "its record is a plain static object";
    const std::string strImports =
        RunTool(std::string(TOV_NM) + " -D --undefined-only '" + GetParam().pszPath + "'");
    EXPECT_EQ(strImports.find("__cxa_atexit"), std::string::npos) << strImports;
}

TEST_P(PluginModuleTest, LoadsAndAnswersWithoutHostLibrary)
{
    const tvsModule& module = GetParam();
    void* hModule = dlopen(module.pszPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hModule, nullptr) << dlerror();

    const auto pfnGetInfo = reinterpret_cast<tovGetInfoFunc>(dlsym(hModule, TOV::tovGetInfoName));
    const auto pfnInitialize = reinterpret_cast<tovInitializeFunc>(dlsym(hModule, TOV::tovInitializeName));
    const auto pfnRun = reinterpret_cast<tovRunFunc>(dlsym(hModule, TOV::tovRunName));
    const auto pfnShutdown = reinterpret_cast<tovShutdownFunc>(dlsym(hModule, TOV::tovShutdownName));
    ASSERT_NE(pfnGetInfo, nullptr);
    ASSERT_NE(pfnInitialize, nullptr);
    ASSERT_NE(pfnRun, nullptr);
    ASSERT_NE(pfnShutdown, nullptr);

    // Complete before tovInitialize, and the same object on every call.
    TOV::tvcPluginInfo* pInfo = pfnGetInfo();
    ASSERT_NE(pInfo, nullptr);
    EXPECT_EQ(pfnGetInfo(), pInfo);
    EXPECT_EQ(pInfo->GetName(), module.pszName);
    EXPECT_EQ(pInfo->GetMajorVersion(), 1);
    EXPECT_TRUE(pInfo->HasPublicArgs());
    // The host copies the record with its own copy of the code, as the server does.
    TOV::tvcPluginInfo copy(*pInfo);
    EXPECT_EQ(copy.GetUUID(), pInfo->GetUUID());

    int nValue = 0;
    TOV::tvcPluginArgs argsWithEntries;
    argsWithEntries.SetArg(&nValue);
    argsWithEntries.SetArg(&nValue);
    argsWithEntries.SetArg(&nValue);
    TOV::tvcPluginArgs emptyArgs;
    for (const TOV::tvcPluginArgs* pArgs :
         {static_cast<const TOV::tvcPluginArgs*>(nullptr), static_cast<const TOV::tvcPluginArgs*>(&emptyArgs),
          static_cast<const TOV::tvcPluginArgs*>(&argsWithEntries)}) {
        SCOPED_TRACE(pArgs == nullptr ? 0 : pArgs->GetCount());
        EXPECT_TRUE(pfnInitialize(pArgs));
        EXPECT_EQ(pfnRun(pArgs), module.bRunsWithoutArgs);
        EXPECT_TRUE(pfnShutdown(pArgs));
    }
    EXPECT_EQ(nValue, 0);

    EXPECT_EQ(CountLoadedObjects("libtov"), 0) << "a host library is in the process";
    EXPECT_EQ(CountLoadedObjects(module.pszPath), 1);

    ASSERT_EQ(dlclose(hModule), 0);
    // A unique global symbol would keep the module mapped after its last release.
    EXPECT_EQ(dlopen(module.pszPath, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module stayed in the process";
    EXPECT_EQ(CountLoadedObjects(module.pszPath), 0);
}

INSTANTIATE_TEST_SUITE_P(ExampleModules, PluginModuleTest, ::testing::ValuesIn(g_aModules),
                         [](const ::testing::TestParamInfo<tvsModule>& info) { return info.param.pszName; });

} // namespace
