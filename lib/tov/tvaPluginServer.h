// tvaPluginServer: the abstract plug-in server; owns the registry and its read-only queries.
#ifndef TOV_TVAPLUGINSERVER_H
#define TOV_TVAPLUGINSERVER_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <tov/tovEntryPoints.h>
#include <tov/tovExport.h>
#include <tov/tvcMutex.h>
#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>

namespace TOV {

// The results of LoadPlugin.
enum tveLoadResult : std::int32_t {
    tvrRefused = -2,   // an empty path, or a file that was not loaded: GetLastReport says why
    tvrNotPlugin = -1, // loaded, but exports no tovInitialize; kept and recorded all the same
    tvrDeclined = 0,   // recorded, but tovInitialize answered false (or threw)
    tvrReady = 1       // recorded, and tovInitialize answered true
};

// Every operation holds the server's lock for its whole duration, calls into plug-ins
// included. Lock order: the server first, then a record or an argument list.
// A null argument list stands for the server's own empty default list.
class TOV_EXPORT tvaPluginServer : public tvcMutex {
public:
    tvaPluginServer();
    // Releases no module and calls no plug-in.
    ~tvaPluginServer() override;

    tvaPluginServer(const tvaPluginServer&) = delete;
    tvaPluginServer& operator=(const tvaPluginServer&) = delete;

protected:
    // Forgets every plug-in and record without calling or releasing anything.
    virtual void Clear();

public:
    // The number of loaded plug-ins.
    virtual std::int32_t GetLoadedPlugins();
    // A copy of the record saved for lIndex, or of the empty default record when none is
    // saved there. Never calls into a plug-in.
    virtual tvcPluginInfo GetSafedPluginInfo(std::int32_t lIndex);
    // Fetches plug-in lIndex's record (saving the first one); empty for a bad index.
    virtual tvcPluginInfo GetPluginInfo(std::int32_t lIndex) = 0;
    // Fetches every plug-in's record and saves each where none is saved yet.
    virtual void GetAllPluginInfos() = 0;
    // Makes strDirectory current and loads every module there whose name matches
    // strPattern ("*" plus the module suffix when empty). Returns the number loaded now.
    virtual std::int32_t LoadAllPlugins(const std::string& strDirectory, const std::string& strPattern,
                                        const tvcPluginArgs* pArgs) = 0;
    // -2 empty path or refused by the loader; -1 loaded without tovInitialize (kept);
    // otherwise 1 or 0 as tovInitialize answered (kept either way).
    virtual std::int32_t LoadPlugin(const std::string& strPath, const tvcPluginArgs* pArgs) = 0;
    // Shuts down, releases and forgets plug-in lIndex; the ones above move down.
    // false, with nothing changed, for a bad index.
    virtual bool UnloadPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs) = 0;
    // Unloads every plug-in, lowest index first.
    virtual void UnloadAllPlugins(const tvcPluginArgs* pArgs) = 0;
    // tovRun's result; false for a bad index or a plug-in without tovRun.
    virtual bool RunPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs) = 0;
    // Runs every plug-in with the same list; returns how many runs succeeded.
    virtual std::int32_t RunAllPlugins(const tvcPluginArgs* pArgs) = 0;
    // Unloads everything with pShutdownArgs and loads the directory again with pInitArgs.
    virtual std::int32_t Refresh(const std::string& strDirectory, const std::string& strPattern,
                                 const tvcPluginArgs* pShutdownArgs, const tvcPluginArgs* pInitArgs) = 0;

protected:
    // One loaded module: its handle, its entry points as found when it was loaded
    // (null when missing), and the record saved by the first fetch.
    struct tvsPlugin {
        void* hModule = nullptr;
        tovGetInfoFunc pfnGetInfo = nullptr;
        tovInitializeFunc pfnInitialize = nullptr;
        tovRunFunc pfnRun = nullptr;
        tovShutdownFunc pfnShutdown = nullptr;
        std::unique_ptr<tvcPluginInfo> pSavedInfo;
        std::string strFile; // the path it was loaded from, for the reasons
    };

    // The plug-in under lIndex, or null when lIndex names none.
    tvsPlugin* FindPlugin(std::int32_t lIndex);
    // pArgs, or the default list for null.
    const tvcPluginArgs* ArgsOrDefault(const tvcPluginArgs* pArgs) const
    {
        return pArgs != nullptr ? pArgs : &m_DefaultArgs;
    }

    // Position == plug-in index; a deque so that unloading the lowest plug-in is cheap.
    std::deque<tvsPlugin> m_deqPlugins;
    tvcPluginArgs m_DefaultArgs; // stays empty for the server's whole life
    tvcPluginInfo m_DefaultInfo; // as its default constructor made it
};

} // namespace TOV

#endif
