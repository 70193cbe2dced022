// The plug-in of the reference's examples (tovReferenceExamples.cpp): the smallest whole module.
//! [plugin]
#include <cctype>
#include <cstring>

#include <tov/tovPlugin.h>

// The record, from which hosts describe the plug-in, and the standard tovGetInfo.
TOV_PLUGIN("plShout", "Maker", "Upper-cases a string.", "The reference's example.", "https://maker.example",
           "me@maker.example", "TextExampleAPI", 1, 0, 0, false);

TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs*)
{
    return true;
}

// Argument 0: the input text; argument 1: a buffer of strlen(input) + 1 bytes for the result.
TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs)
{
    const char* pszIn = pArgs->GetArgAs<const char>(0);
    char* pszOut = pArgs->GetArgAs<char>(1);
    if (pszIn == nullptr || pszOut == nullptr)
        return false;
    for (std::size_t i = 0; i <= std::strlen(pszIn); ++i)
        pszOut[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(pszIn[i])));
    return true;
}

TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}
//! [plugin]
