// A plug-in that does nothing, so that a benchmark sees only the server's own cost. Its record
// is shaped like the example plug-ins' records: seven texts, versions, the flag and a few
// argument descriptions.
#include <tov/tovEntryPoints.h>

#define BM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class NoopInfo : public TOV::tvcPluginInfo {
public:
    NoopInfo()
    {
        m_lMajorVersion = 1;
        m_lMinorVersion = 0;
        m_lBuildVersion = 1;
        m_bHasPublicArgs = true;
        m_strName = "bmNoop";
        m_strVendor = "Tarsel";
        m_strDescription = "Does nothing, quickly.";
        m_strInfo = "Simple test plugin! :-)";
        m_strHomepage = "https://tarsel.example/tov";
        m_strEmail = "tov@tarsel.example";
        m_strUUID = "ConsoleExampleAPI";
        AddArgInfo(TOV::tvfInitialize, "szFirstName", "First name");
        AddArgInfo(TOV::tvfInitialize, "szLastName", "Last name");
        AddArgInfo(TOV::tvfRun, "szTextToPrint", "Some nice text to print");
        AddArgInfo(TOV::tvfShutdown, "szShutdownText", "That's the folks!");
    }
};

NoopInfo g_Info;

} // namespace

BM_EXPORT TOV::tvcPluginInfo* tovGetInfo()
{
    return &g_Info;
}
BM_EXPORT bool tovInitialize(const TOV::tvcPluginArgs*)
{
    return true;
}
BM_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs)
{
    return pArgs != nullptr;
}
BM_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}
