// tvcPluginServer: loads, initialises, describes, runs, shuts down and releases plug-ins.
#include <tov/tvcPluginServer.h>

#include <tov/tvcThreadLock.h>

#include "platform/tovPlatform.h"

namespace TOV {

namespace {

template <typename Func> Func Resolve(void* hModule, const char* pszName)
{
    return reinterpret_cast<Func>(Platform::ModuleSymbol(hModule, pszName));
}

} // namespace

tvcPluginServer::tvcPluginServer() = default;

tvcPluginServer::~tvcPluginServer()
{
    if (GetLoadedPlugins() > 0)
        UnloadAllPlugins(nullptr);
}

bool tvcPluginServer::OpenModule(const std::string& strPath, tvsPlugin& plugin)
{
    plugin.hModule = Platform::ModuleLoad(strPath);
    if (plugin.hModule == nullptr)
        return false;
    // Resolved once here, so that a run costs no symbol search.
    plugin.pfnGetInfo = Resolve<tovGetInfoFunc>(plugin.hModule, tovGetInfoName);
    plugin.pfnInitialize = Resolve<tovInitializeFunc>(plugin.hModule, tovInitializeName);
    plugin.pfnRun = Resolve<tovRunFunc>(plugin.hModule, tovRunName);
    plugin.pfnShutdown = Resolve<tovShutdownFunc>(plugin.hModule, tovShutdownName);
    return true;
}

void tvcPluginServer::FetchAndSaveInfo(tvsPlugin& plugin)
{
    // The plug-in is asked every time (it may act on the call), but only its first answer
    // is kept; a missing tovGetInfo, or a null answer, counts as the empty record.
    const tvcPluginInfo* pInfo = plugin.pfnGetInfo != nullptr ? plugin.pfnGetInfo() : nullptr;
    if (plugin.pSavedInfo)
        return;
    plugin.pSavedInfo =
        pInfo != nullptr ? std::make_unique<tvcPluginInfo>(*pInfo) : std::make_unique<tvcPluginInfo>();
}

std::int32_t tvcPluginServer::LoadPlugin(const std::string& strPath, const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    if (strPath.empty())
        return -2;
    pArgs = ArgsOrDefault(pArgs);
    tvsPlugin plugin;
    if (!OpenModule(strPath, plugin))
        return -2;
    const tovInitializeFunc pfnInitialize = plugin.pfnInitialize;
    m_deqPlugins.push_back(std::move(plugin));
    if (pfnInitialize == nullptr)
        return -1;
    return pfnInitialize(pArgs) ? 1 : 0;
}

tvcPluginInfo tvcPluginServer::GetPluginInfo(std::int32_t lIndex)
{
    tvcThreadLock lock(this, true);
    tvsPlugin* pPlugin = FindPlugin(lIndex);
    if (pPlugin == nullptr)
        return tvcPluginInfo();
    FetchAndSaveInfo(*pPlugin);
    return *pPlugin->pSavedInfo;
}

bool tvcPluginServer::RunPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    const tvsPlugin* pPlugin = FindPlugin(lIndex);
    if (pPlugin == nullptr || pPlugin->pfnRun == nullptr)
        return false;
    return pPlugin->pfnRun(ArgsOrDefault(pArgs));
}

bool tvcPluginServer::UnloadPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    tvsPlugin* pPlugin = FindPlugin(lIndex);
    if (pPlugin == nullptr)
        return false;
    if (pPlugin->pfnShutdown != nullptr)
        pPlugin->pfnShutdown(ArgsOrDefault(pArgs));
    Platform::ModuleRelease(pPlugin->hModule);
    // Erasing from the deque moves the plug-ins above, with their saved records, down by one.
    m_deqPlugins.erase(m_deqPlugins.begin() + lIndex);
    return true;
}

std::int32_t tvcPluginServer::LoadAllPlugins(const std::string& strDirectory, const std::string& strPattern,
                                             const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    const std::string strUsedPattern = strPattern.empty() ? std::string("*") + g_szModuleSuffix : strPattern;
    pArgs = ArgsOrDefault(pArgs);
    // A directory that cannot be entered leaves the scan in the current one.
    Platform::SetCurrentDirectory(strDirectory);
    for (const std::string& strName : Platform::ListMatchingFiles(strUsedPattern)) {
        tvsPlugin plugin;
        if (!OpenModule(Platform::PathInCurrentDirectory(strName), plugin))
            continue;
        if (plugin.pfnInitialize == nullptr) {
            // Not a plug-in, and never recorded: keeping it would leak it for good.
            Platform::ModuleRelease(plugin.hModule);
            continue;
        }
        plugin.pfnInitialize(pArgs); // recorded whatever it answers
        m_deqPlugins.push_back(std::move(plugin));
    }
    return static_cast<std::int32_t>(m_deqPlugins.size());
}

void tvcPluginServer::GetAllPluginInfos()
{
    tvcThreadLock lock(this, true);
    for (tvsPlugin& plugin : m_deqPlugins)
        FetchAndSaveInfo(plugin);
}

std::int32_t tvcPluginServer::RunAllPlugins(const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    pArgs = ArgsOrDefault(pArgs);
    std::int32_t lSucceeded = 0;
    for (std::int32_t lIndex = 0; lIndex < GetLoadedPlugins(); ++lIndex) {
        if (RunPlugin(lIndex, pArgs))
            ++lSucceeded;
    }
    return lSucceeded;
}

void tvcPluginServer::UnloadAllPlugins(const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    const std::int32_t lCount = GetLoadedPlugins();
    for (std::int32_t i = 0; i < lCount; ++i)
        UnloadPlugin(0, pArgs);
    Clear();
}

std::int32_t tvcPluginServer::Refresh(const std::string& strDirectory, const std::string& strPattern,
                                      const tvcPluginArgs* pShutdownArgs, const tvcPluginArgs* pInitArgs)
{
    UnloadAllPlugins(pShutdownArgs);
    {
        // Another thread may use the server between the three steps.
        tvcThreadLock lock(this, false);
        lock.Lock();
        Clear();
        lock.Unlock();
    }
    return LoadAllPlugins(strDirectory, strPattern, pInitArgs);
}

} // namespace TOV
