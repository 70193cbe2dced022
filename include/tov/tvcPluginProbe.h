/// \file
/// tvcPluginProbe: checks plug-in modules in child processes, so that a module that crashes,
/// hangs or ends the process costs only its own verdict.
#ifndef TOV_TVCPLUGINPROBE_H
#define TOV_TVCPLUGINPROBE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tov/tovExport.h>
#include <tov/tvcMutex.h>
#include <tov/tveSignaturePolicy.h>
#include <tov/tvsProbeResult.h>

namespace TOV {

namespace Sign {
class tvcKeyRing;
}

/// Each file is checked by the helper program tovProbe in a child process of its own: the child
/// loads the file with a server of its own (tovInitialize with the empty list, tovGetInfo,
/// tovShutdown, release; never tovRun) and sends the verdict, the reason and the record through
/// a pipe of its own, never its standard output, which goes to the null device as its standard
/// input and error do (its standard error stays the host's with TOV_DEBUG_PLUGINS=1). The
/// verdict is the one loading in this process would give, or what became of the child: crashed,
/// hung (killed after the timeout), exited, or an answer that cannot be read. The answer is
/// bounded (1 MiB) and read defensively: garbage, too much or nothing is a verdict, never a
/// crash or a wait without end here. A plug-in runs in the child with the host's rights and
/// can write to that pipe too: a probe contains accidents, it is no security boundary.
///
/// The helper. It is installed with the library: beside libtov.so as tov/tovProbe (for
/// /usr/lib/x86_64-linux-gnu/libtov.so.1, /usr/lib/x86_64-linux-gnu/tov/tovProbe), beside
/// tov.dll as tovProbe.exe on Windows; a host that links the library statically looks beside its
/// own program. A host whose helper lies elsewhere names it with SetHelper or the environment
/// variable TOV_PROBE_HELPER (SetHelper wins).
///
/// Every operation holds the probe's own lock; one probe runs its children one call at a time,
/// and separate probes may run at once. A probe starts no thread: a folder's children are
/// watched from the calling thread. Nothing in this process changes (no current directory, no
/// module loaded), and nothing is printed.
class TOV_EXPORT tvcPluginProbe : public tvcMutex {
public:
    /// The default timeout of one child, from its start to its answer.
    static constexpr std::int32_t kDefaultTimeoutMs = 10000;

    tvcPluginProbe();
    ~tvcPluginProbe() override;

    /// The helper program to start; empty means the default (TOV_PROBE_HELPER, else beside the
    /// library).
    void SetHelper(const std::string& strPath);
    /// The helper a probe would start now: the one set, else TOV_PROBE_HELPER, else the one
    /// beside the library; empty when none can be named.
    std::string GetHelper() const;
    /// How long one child may take (at least 1 ms); kDefaultTimeoutMs until set.
    void SetTimeout(std::int32_t lMilliseconds);
    /// The timeout of one child in milliseconds.
    std::int32_t GetTimeout() const;
    /// How many children a folder's probe runs at once: at most the number of processors this
    /// process may use, which is also the default (0).
    void SetParallel(std::int32_t lChildren);
    /// How many children a folder's probe runs at once, as bounded by the processors.
    std::int32_t GetParallel() const;

    /// The keys the probe's checks trust, in this process and in every child, as
    /// tvcPluginServer::SetTrustedKeys takes them (the child is given the paths and reads the
    /// keys itself); until set, those of TOV_TRUSTED_KEYS, which the children inherit. false,
    /// with pstrReason, when a path gave no key.
    bool SetTrustedKeys(const std::vector<std::string>& vecPaths, std::string* pstrReason = nullptr);
    /// The signature policy of the probe's checks, here and in every child, as
    /// tvcPluginServer::SetSignaturePolicy takes it; until set, TOV_SIGNED_PLUGINS's.
    void SetSignaturePolicy(tveSignaturePolicy ePolicy);

    /// Checks one file; strPath as LoadPlugin takes it (a name without "/" names a file in the
    /// current directory).
    tvsProbeResult ProbeFile(const std::string& strPath);
    /// Checks every candidate LoadAllPlugins would consider in strDirectory (the same pattern
    /// rules, the same order), and returns one result per candidate in that order. Files that
    /// the inspection refuses or that export no tovInitialize get their verdict without a child.
    /// A folder that cannot be entered gives one tvpRefused result named after the folder.
    std::vector<tvsProbeResult> ProbeFolder(const std::string& strDirectory, const std::string& strPattern);
    /// Checks each of vecPaths (as ProbeFile takes them), as many children at once as
    /// GetParallel says, and returns one result per path in their order.
    std::vector<tvsProbeResult> ProbeFiles(const std::vector<std::string>& vecPaths);

private:
    /// The results of vecFiles, paths with a directory part already.
    std::vector<tvsProbeResult> ProbeResolved(const std::vector<std::string>& vecFiles);

    std::string m_strHelper;
    std::int32_t m_lTimeoutMs = kDefaultTimeoutMs;
    std::int32_t m_lParallel = 0;
    std::int32_t m_lSignaturePolicy = -1;          ///< SetSignaturePolicy; -1: the environment's
    std::vector<std::string> m_vecTrustedKeyPaths; ///< SetTrustedKeys, for the children
    std::shared_ptr<const Sign::tvcKeyRing> m_pTrustedKeys; ///< SetTrustedKeys; null: the environment's
};

} // namespace TOV

#endif
