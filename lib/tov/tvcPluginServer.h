// tvcPluginServer: the plug-in server hosts create; loads, describes, runs and unloads plug-ins.
#ifndef TOV_TVCPLUGINSERVER_H
#define TOV_TVCPLUGINSERVER_H

#include <cstdint>
#include <string>

#include <tov/tovExport.h>
#include <tov/tvaPluginServer.h>

namespace TOV {

// The file-name ending of a plug-in module on this platform: ".so" on Linux.
TOV_EXPORT extern const char* const g_szModuleSuffix;

class TOV_EXPORT tvcPluginServer : public tvaPluginServer {
public:
    tvcPluginServer();
    // Unloads whatever is still loaded, lowest index first, with the default list.
    ~tvcPluginServer() override;

    tvcPluginInfo GetPluginInfo(std::int32_t lIndex) override;
    void GetAllPluginInfos() override;
    std::int32_t LoadAllPlugins(const std::string& strDirectory, const std::string& strPattern,
                                const tvcPluginArgs* pArgs) override;
    std::int32_t LoadPlugin(const std::string& strPath, const tvcPluginArgs* pArgs) override;
    bool UnloadPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs) override;
    void UnloadAllPlugins(const tvcPluginArgs* pArgs) override;
    bool RunPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs) override;
    std::int32_t RunAllPlugins(const tvcPluginArgs* pArgs) override;
    std::int32_t Refresh(const std::string& strDirectory, const std::string& strPattern,
                         const tvcPluginArgs* pShutdownArgs, const tvcPluginArgs* pInitArgs) override;

private:
    // Calls the plug-in's tovGetInfo and saves a copy of the answer unless one is saved.
    static void FetchAndSaveInfo(tvsPlugin& plugin);
    // Loads the module at strPath and resolves its entry points; false when refused.
    static bool OpenModule(const std::string& strPath, tvsPlugin& plugin);
};

} // namespace TOV

#endif
