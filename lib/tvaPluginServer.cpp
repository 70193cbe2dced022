// tvaPluginServer: the registry of loaded plug-ins and their saved records.
#include <tov/tvaPluginServer.h>

#include <tov/tvcThreadLock.h>

namespace TOV {

tvaPluginServer::tvaPluginServer() = default;

tvaPluginServer::~tvaPluginServer() = default;

void tvaPluginServer::Clear()
{
    tvcThreadLock lock(this, true);
    m_deqPlugins.clear();
}

std::int32_t tvaPluginServer::GetLoadedPlugins()
{
    tvcThreadLock lock(this, true);
    return static_cast<std::int32_t>(m_deqPlugins.size());
}

// An index out of range and a plug-in without a saved record both give m_DefaultInfo, so the
// result alone does not tell them apart.
tvcPluginInfo tvaPluginServer::GetSafedPluginInfo(std::int32_t lIndex)
{
    tvcThreadLock lock(this, true);
    const tvsPlugin* pPlugin = FindPlugin(lIndex);
    if (pPlugin != nullptr && pPlugin->pSavedInfo)
        return *pPlugin->pSavedInfo;
    return m_DefaultInfo;
}

std::string tvaPluginServer::GetPluginFile(std::int32_t lIndex)
{
    tvcThreadLock lock(this, true);
    const tvsPlugin* pPlugin = FindPlugin(lIndex);
    return pPlugin != nullptr ? pPlugin->strFile : std::string();
}

// Locks again while its callers already hold the lock. The pointer leads into m_deqPlugins, so
// callers copy what they need before releasing theirs.
tvaPluginServer::tvsPlugin* tvaPluginServer::FindPlugin(std::int32_t lIndex)
{
    // With three plug-ins, 0 to 2 pass, while -1 and 3 give null.
    if (lIndex < 0 || lIndex >= static_cast<std::int32_t>(m_deqPlugins.size()))
        return nullptr;
    return &m_deqPlugins[static_cast<std::size_t>(lIndex)];
}

} // namespace TOV
