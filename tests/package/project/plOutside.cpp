// A plug-in of an outside project: reverses argument 0 into argument 1.
#include <cstring>

#include <tov/tovPlugin.h>

TOV_PLUGIN("plOutside", "Outside vendor", "Reverses a string.", "Built against the package",
           "https://outside.example", "dev@outside.example", "TextExampleAPI", 1, 0, 1, true);

TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs*)
{
    return true;
}
TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}

TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs)
{
    // The pArgs test guards both fetches, since the refusal below is decided after the two
    // pointers are read.
    const char* pszIn = pArgs != nullptr ? pArgs->GetArgAs<const char>(0) : nullptr;
    char* pszOut = pArgs != nullptr ? pArgs->GetArgAs<char>(1) : nullptr;
    if (pArgs == nullptr || pArgs->GetCount() != 2 || pszIn == nullptr || pszOut == nullptr)
        return false;
    const std::size_t n = std::strlen(pszIn);
    // For "abc" n is 3 and the indices read are 2, 1, 0, which gives "cba". An empty text skips
    // the loop; argument 1 must have room for n + 1 bytes.
    for (std::size_t i = 0; i < n; ++i)
        pszOut[i] = pszIn[n - 1 - i];
    pszOut[n] = '\0';
    return true;
}
