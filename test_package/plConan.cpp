// A plug-in of the Conan package's test: reverses argument 0 into argument 1.
#include <cstring>

#include <tov/tovPlugin.h>

// Writes the text of argument 0 backwards into the buffer of argument 1, which the caller must
// make at least one byte longer than the text.
TOV_PLUGIN("plConan", "Tarsel", "Reverses a string.", "The Conan package's test plug-in.", "", "",
           "TextExampleAPI", 1, 0, 0, true);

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
    const std::size_t nLength = std::strlen(pszIn);
    for (std::size_t i = 0; i < nLength; ++i)
        pszOut[i] = pszIn[nLength - 1 - i];
    // The loop copies nLength characters and no terminator: "abc" gives "cba", then index 3 gets
    // the null.
    pszOut[nLength] = '\0';
    return true;
}

TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}
