// The server's one load path for the library's own services: the journal and the watcher load
// through it, so that their files pass the same gate, in the same order, inspected once, as the
// server's own loads and scans. Private to the library.
#ifndef TOV_TVCSERVERACCESS_H
#define TOV_TVCSERVERACCESS_H

#include <cstdint>
#include <string>

#include <tov/tvcPluginServer.h>

#include "format/tovCheckedModule.h"
#include "sign/tovSignatureCheck.h"

namespace TOV {

// Watches over the files of one load or scan, one file at a time.
class tvcLoadGuard {
public:
    // For a file the gate let through, right before the loader is given it; false, with
    // strReason, keeps it out (noted as refused).
    virtual bool Admit(const std::string& strFile, std::string& strReason) = 0;
    // The same, for a guard that judges the very file the gate inspected (held open in
    // inspected): Admit unless overridden.
    virtual bool AdmitInspected(const std::string& strFile, const Platform::ModuleInspection& inspected,
                                std::string& strReason)
    {
        (void)inspected;
        return Admit(strFile, strReason);
    }
    // When the admitted file's handling is over: the loader refused it, or it was loaded,
    // initialised and (GuardsRecord) its record copied.
    virtual void Done(const std::string& strFile) = 0;
    // Whether fetching and copying the record belong to the guarded handling of a file.
    virtual bool GuardsRecord() const = 0;

protected:
    ~tvcLoadGuard() = default;
};

class tvcServerAccess {
public:
    // The server's own LoadAllPlugins (never an override), with pGuard asked about every file
    // it would load; null: none.
    static std::int32_t LoadAllPlugins(tvcPluginServer& server, const std::string& strDirectory,
                                       const std::string& strPattern, const tvcPluginArgs* pArgs,
                                       tvcLoadGuard* pGuard);
    // The server's own LoadPlugin, guarded.
    static std::int32_t LoadPlugin(tvcPluginServer& server, const std::string& strPath,
                                   const tvcPluginArgs* pArgs, tvcLoadGuard* pGuard);
    // One file loaded as a scan loads it: a library that is no plug-in is never loaded, and a
    // plug-in is recorded last once its tovInitialize returned. A tveLoadResult; the report of
    // the calling thread holds the file's notes, as after LoadPlugin.
    // The signature policy and keys the server's loads follow (set on it, else the environment's).
    static Sign::tvsTrust Trust(tvcPluginServer& server);
    static std::int32_t LoadAsScanned(tvcPluginServer& server, const std::string& strFile,
                                      const tvcPluginArgs* pArgs, tvcLoadGuard* pGuard);
};

} // namespace TOV

#endif
