/// \file
/// tvsPluginDescription: what a module file says about itself through its build note, read
/// without loading it, and the calls that read it.
///
/// Which of the four records that say what became of a file to read: tvsPluginNote.h.
#ifndef TOV_TVSPLUGINDESCRIPTION_H
#define TOV_TVSPLUGINDESCRIPTION_H

#include <cstdint>
#include <string>
#include <vector>

#include <tov/tovExport.h>
#include <tov/tvcPluginInfo.h>
#include <tov/tvsBuildKey.h>

namespace TOV {

/// What a host may do with a described file.
enum tveDescription : std::int32_t {
    tvdDescribed = 0,  ///< fits this host; the record comes from its note
    tvdCompatible = 1, ///< fits this host, but its note holds no record: only loading tells it
    tvdUnchecked = 2,  ///< no build note: loading works as ever, but its compatibility is unknown
    tvdNotPlugin = 3,  ///< exports no tovInitialize: a scan would skip it
    tvdRefused = 4     ///< damaged, foreign or built incompatibly: the reason says why
};

/// What a file's inspection told of it, without loading it.
struct tvsPluginDescription {
    std::string strFile; ///< the file as it was read (a folder's listing gives folder and name)
    tveDescription eVerdict = tvdRefused; ///< what the file is for this host
    std::string strReason;                ///< why it was refused, or what is unknown; empty for tvdDescribed
    bool bHasKey = false;                 ///< the note's key is in Key (also for a refused incompatible file)
    tvsBuildKey Key{};                    ///< the build key of the note, when bHasKey
    bool bHasRecord = false;              ///< Record holds the note's record
    /// Who signed the file, as the load gate found it: the trusted key's name and the start of
    /// its id, "NAME (sha256:0123456789abcdef)", NAME the key file's name without its ending.
    /// Empty when the signature policy is off (TOV_SIGNED_PLUGINS), or the file is not signed by
    /// a trusted key; with the policy on, strReason then says why (refused with require).
    std::string strSigner;
    /// The record as the module's authoring macro declared it: texts, versions and flag, no
    /// argument descriptions (a plug-in adds those at run time). Empty unless bHasRecord.
    tvcPluginInfo Record;
};

/// "described", "compatible", "unchecked", "not a plug-in" or "refused".
TOV_EXPORT const char* DescriptionText(tveDescription eVerdict);

/// Describes the module file strPath from its bytes alone, through the same gate that LoadPlugin
/// asks before loading (the inspection, the place rule, the build note): nothing is mapped and no
/// code of it runs. A file that the gate refuses is tvdRefused with the reason LoadPlugin gives;
/// the place rule is the strict one when TOV_STRICT_PLUGINS=1, the signature rule the one of
/// TOV_SIGNED_PLUGINS and TOV_TRUSTED_KEYS. What only loading tells (a missing
/// dependency, a tovInitialize that declines or throws) a description cannot know. Thread-safe; takes no lock;
/// prints nothing.
TOV_EXPORT tvsPluginDescription DescribePlugin(const std::string& strPath);

/// Describes every file of strDirectory that LoadAllPlugins would consider (strPattern as
/// there; empty means "*" plus the module suffix), in the order it would load them. Leaves the
/// current directory alone. A folder that cannot be entered gives one tvdRefused entry naming
/// the folder.
TOV_EXPORT std::vector<tvsPluginDescription> DescribePlugins(const std::string& strDirectory,
                                                             const std::string& strPattern);

} // namespace TOV

#endif
