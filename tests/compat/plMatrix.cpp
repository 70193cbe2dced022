// The plug-in of the compatibility matrix, built with each tool chain and flag at test time. Its
// name comes from the command line (TOV_MATRIX_NAME), so that each build names itself; its run
// copies its input through a vector of words and throws when asked to, so that a host sees
// exceptions cross. TOV_MATRIX_NO_NOTE writes the record by hand, without the macros and
// their record note, as a module built without them.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef TOV_MATRIX_NAME
#define TOV_MATRIX_NAME "plMatrix"
#endif

#ifdef TOV_MATRIX_NO_NOTE
#include <tov/tovPlatformConfig.h>
#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>

#define TOV_MATRIX_EXPORT extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE

class tvcModuleInfo : public TOV::tvcPluginInfo {
public:
    tvcModuleInfo()
    {
        m_lMajorVersion = 1;
        m_lMinorVersion = 2;
        m_lBuildVersion = 3;
        m_bHasPublicArgs = false;
        m_strName = TOV_MATRIX_NAME;
        m_strVendor = "Matrix";
        m_strDescription = "One build of the compatibility matrix.";
        m_strUUID = "TextExampleAPI";
    }
};

static tvcModuleInfo g_ModuleInfo;

TOV_MATRIX_EXPORT TOV::tvcPluginInfo* tovGetInfo()
{
    return &g_ModuleInfo;
}
#else
#include <tov/tovPlugin.h>

#define TOV_MATRIX_EXPORT TOV_PLUGIN_EXPORT

TOV_PLUGIN(TOV_MATRIX_NAME, "Matrix", "One build of the compatibility matrix.", "", "", "", "TextExampleAPI", 1, 2,
           3, false);
#endif

TOV_MATRIX_EXPORT bool tovInitialize(const TOV::tvcPluginArgs*)
{
    return true;
}

TOV_MATRIX_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs)
{
    const char* pszIn = pArgs->GetArgAs<const char>(0);
    char* pszOut = pArgs->GetArgAs<char>(1);
    if (pszIn == nullptr || pszOut == nullptr)
        return false;
    std::vector<std::string> vecWords{pszIn};
    if (vecWords.front() == "throw")
        throw std::runtime_error("thrown by " + vecWords.front());
    std::memcpy(pszOut, vecWords.front().c_str(), vecWords.front().size() + 1);
    return true;
}

TOV_MATRIX_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}
