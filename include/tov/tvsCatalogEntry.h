/// \file
/// tvsCatalogEntry: what a plug-in catalog knows of one file of its folder, and whether the
/// file's plug-in is loaded.
#ifndef TOV_TVSCATALOGENTRY_H
#define TOV_TVSCATALOGENTRY_H

#include <cstdint>
#include <string>

#include <tov/tovExport.h>
#include <tov/tvaPluginServer.h>
#include <tov/tvcPluginInfo.h>
#include <tov/tvsPluginVersion.h>

namespace TOV {

/// What a catalog made of a file (k: what the catalog knows).
enum tveCatalogVerdict : std::int32_t {
    tvkDescribed = 0, ///< its build note fits this host and holds its record: Acquire loads it
    tvkProbed = 1,    ///< no record in a note: a probe loaded it in a child and gave the record; Acquire loads it
    tvkUnchecked = 2, ///< no record in a note and not probed (probing off, or the probe could not start): Acquire loads it
    tvkNotPlugin = 3, ///< exports no tovInitialize: never loaded
    tvkRefused = 4,   ///< damaged, foreign, built incompatibly, from an untrusted place, or refused by the loader in the probe: never loaded
    tvkBroken = 5,    ///< its probe crashed, hung, ended its process or answered garbage: never loaded here
    tvkFailed = 6     ///< Acquire could not load it (the load's reason): not tried again until its file changes
};

/// "described", "probed", "unchecked", "not a plug-in", "refused", "broken" or "failed".
TOV_EXPORT const char* CatalogVerdictText(tveCatalogVerdict eVerdict);

/// One file of a catalog: what its build note or its probe says, and its plug-in once acquired.
/// Returned by value; a copy does not follow the catalog's later changes.
struct tvsCatalogEntry {
    std::string strFile;                     ///< the file, folder and name as the catalog's scan gives them
    tveCatalogVerdict eVerdict = tvkRefused; ///< what the file is for this host
    /// Why it is refused, broken or failed, or what is unknown (no build note); empty when
    /// there is nothing to explain.
    std::string strReason;
    bool bHasRecord = false; ///< Record holds the plug-in's record (from the note or the probe)
    /// The record: from the build note (texts, versions and flag, no argument descriptions: a
    /// plug-in adds those at run time), or from the probe (what tovGetInfo answered, argument
    /// descriptions included). Empty unless bHasRecord.
    tvcPluginInfo Record;
    std::string strName;      ///< Record's name
    std::string strApi;       ///< Record's interface identifier (GetUUID), such as "TextExampleAPI"
    std::string strVendor;    ///< Record's vendor
    tvsPluginVersion Version; ///< Record's major, minor and build versions
    /// Who signed the file, as the gate found it under the server's signature policy
    /// (tvsPluginDescription::strSigner): empty when the policy is off or the file is not
    /// signed by a trusted key.
    std::string strSigner;
    /// The server's index of the file's plug-in while it is acquired, else -1, as the catalog
    /// last saw it (IndexOf asks the server).
    std::int32_t lIndex = -1;
    /// The tveLoadResult of the load that acquired it (tvrReady or tvrDeclined) or of the load
    /// that failed (tvkFailed); tvrRefused before any load.
    std::int32_t lLoadResult = tvrRefused;
};

} // namespace TOV

#endif
