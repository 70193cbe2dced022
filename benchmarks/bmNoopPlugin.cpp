// A plug-in that does nothing, so that a benchmark sees only the server's own cost.
#include <tov/tovEntryPoints.h>

#define BM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class NoopInfo : public TOV::tvcPluginInfo {
public:
    NoopInfo()
    {
        m_strName = "bmNoop";
        m_strDescription = "Does nothing, quickly.";
        m_lMajorVersion = 1;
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
