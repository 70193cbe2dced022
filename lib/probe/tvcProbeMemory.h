// tvcProbeMemory: the probe's remembered results, kept in a state file by the journal's
// conventions (the user's state folder, a lock file beside it, atomic replace, links and other
// users' files refused, a damaged file ignored with a reason). Not part of the API.
//
// Format, version 1: a header line "tov-probe-results <TAB> 1", then per file
//   entry <TAB> DEVICE <TAB> INODE <TAB> SIZE <TAB> MODIFIED-NS <TAB> CHANGED-NS <TAB> KEY <TAB> PATH
//   result <TAB> VERDICT <TAB> CODE <TAB> ENDED <TAB> REASON <TAB> STEP <TAB> CAUSE <TAB> SANDBOX
//   blocked <TAB> TEXT                     what the sandbox refused, each once
//   record ... (the probe's answer lines)  when it has a record
//   done
// KEY holds what else the result depends on: this library's build key and the probe's limits.
#ifndef TOV_PROBE_TVCPROBEMEMORY_H
#define TOV_PROBE_TVCPROBEMEMORY_H

#include <map>
#include <string>
#include <vector>

#include <tov/tvsProbeResult.h>

#include "platform/tovPlatformProcess.h"

namespace TOV {

class tvcProbeMemory {
public:
    static constexpr std::size_t kMaxStateBytes = 64u << 20;

    tvcProbeMemory(std::string strStateFile, std::string strKey);

    // Reads the state file once; a damaged one is ignored, and Problem says why.
    void Load();
    // The remembered result of strFile (an absolute path) when the file is the one it was, with
    // the same key; the file's identity is kept for Keep either way.
    bool Recall(const std::string& strFile, tvsProbeResult& result);
    // Remembers the result of strFile as the file was at its Recall.
    void Keep(const std::string& strFile, const tvsProbeResult& result);
    // Writes the kept results back, merged under the lock with what others wrote meanwhile;
    // entries of files that are gone are dropped. false, with Problem, when it cannot.
    bool Save();
    const std::string& Problem() const { return m_strProblem; }

private:
    struct tvsEntry {
        Platform::FileIdentity identity;
        std::string strKey;
        tvsProbeResult result;
    };
    // The entries of strContents; false when it is damaged.
    static bool Parse(const std::string& strContents, std::map<std::string, tvsEntry>& mapEntries);
    static std::string Text(const std::map<std::string, tvsEntry>& mapEntries);

    const std::string m_strStateFile;
    const std::string m_strKey;
    bool m_bLoaded = false;
    std::map<std::string, tvsEntry> m_mapEntries;   // as read
    std::map<std::string, tvsEntry> m_mapKept;      // to write
    std::map<std::string, Platform::FileIdentity> m_mapSeen;
    std::string m_strProblem;
};

} // namespace TOV

#endif
