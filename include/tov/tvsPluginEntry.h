/// \file
/// tvsPluginEntry: what the registry of a plug-in server keeps of one loaded module.
#ifndef TOV_TVSPLUGINENTRY_H
#define TOV_TVSPLUGINENTRY_H

#include <cstdint>
#include <memory>
#include <string>

#include <tov/tovEntryPoints.h>
#include <tov/tvcPluginInfo.h>

namespace TOV {

/// One loaded module: its handle, its entry points as found when it was loaded (null when
/// missing), the record saved by the first fetch, the path it was loaded from and its serial.
struct tvsPluginEntry {
    void* hModule = nullptr;                   ///< the platform's handle of the module
    tovGetInfoFunc pfnGetInfo = nullptr;       ///< its tovGetInfo, or null
    tovInitializeFunc pfnInitialize = nullptr; ///< its tovInitialize, or null
    tovRunFunc pfnRun = nullptr;               ///< its tovRun, or null
    tovShutdownFunc pfnShutdown = nullptr;     ///< its tovShutdown, or null
    std::unique_ptr<tvcPluginInfo> pSavedInfo; ///< the saved record; null until first fetched
    std::string strFile;                       ///< the path it was loaded from, for the reasons
    /// Given by the registry when the entry is recorded: 1 for the first, then ascending in
    /// index order, never given twice by one registry (tvcPluginRegistry::IndexOfSerial).
    std::uint64_t uSerial = 0;
    std::uint64_t uNotedRecord = 0; ///< the digest of the record its note declares; 0 for none
};

} // namespace TOV

#endif
