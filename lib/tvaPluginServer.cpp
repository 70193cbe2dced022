// tvaPluginServer: the registry of loaded plug-ins and their saved records.
#include <tov/tvaPluginServer.h>

#include <tov/tvcThreadLock.h>

namespace TOV {

// The methods reach m_Registry only under the object's own lock, and the lookups return copies, so
// a result outlives the lock. An index that finds no plug-in gives a fallback value instead of an
// error. A serial from GetPluginSerial can be turned back into an index with FindPluginBySerial.
tvaPluginServer::tvaPluginServer() = default;

tvaPluginServer::~tvaPluginServer() = default;

void tvaPluginServer::Clear()
{
    tvcThreadLock lock(this, true);
    m_Registry.Clear();
}

std::int32_t tvaPluginServer::GetLoadedPlugins()
{
    tvcThreadLock lock(this, true);
    return static_cast<std::int32_t>(m_Registry.Count());
}

tvcPluginInfo tvaPluginServer::GetSafedPluginInfo(std::int32_t lIndex)
{
    tvcThreadLock lock(this, true);
    const tvsPlugin* pPlugin = FindPlugin(lIndex);
    // The default record answers for two cases: no plug-in at lIndex, or one without a saved
    // record.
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

std::uint64_t tvaPluginServer::GetPluginSerial(std::int32_t lIndex)
{
    tvcThreadLock lock(this, true);
    const tvsPlugin* pPlugin = FindPlugin(lIndex);
    return pPlugin != nullptr ? pPlugin->uSerial : 0;
}

std::int32_t tvaPluginServer::FindPluginBySerial(std::uint64_t uSerial)
{
    tvcThreadLock lock(this, true);
    // GetPluginSerial answers 0 where it finds no plug-in, so 0 gives -1 without a search.
    return uSerial != 0 ? m_Registry.IndexOfSerial(uSerial) : -1;
}

} // namespace TOV
