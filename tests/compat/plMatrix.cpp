// The plug-in of the compatibility matrix, built with each tool chain and flag at test time: a
// record (its name comes from the command line, so that each build names itself), a run that
// copies its input and throws when asked to, so that a host sees exceptions cross.
#include <cstring>
#include <stdexcept>
#include <string>

#include <tov/tovPlugin.h>

#ifndef TOV_MATRIX_NAME
#define TOV_MATRIX_NAME "plMatrix"
#endif

TOV_PLUGIN(TOV_MATRIX_NAME, "Matrix", "One build of the compatibility matrix.", "", "", "", "TextExampleAPI", 1, 2,
           3, false);

TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs*)
{
    return true;
}

TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs)
{
    const char* pszIn = pArgs->GetArgAs<const char>(0);
    char* pszOut = pArgs->GetArgAs<char>(1);
    if (pszIn == nullptr || pszOut == nullptr)
        return false;
    const std::string strIn(pszIn);
    if (strIn == "throw")
        throw std::runtime_error("thrown by " + strIn);
    std::memcpy(pszOut, strIn.c_str(), strIn.size() + 1);
    return true;
}

TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}
