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

/// Tries plug-in modules in child processes before a host loads them: a module that crashes,
/// hangs or ends its process costs only its own verdict, never the host.
///
/// Each file is checked in a child process of its own: the child loads the file with a server of
/// its own (tovInitialize with the empty list, tovGetInfo, tovShutdown, release; never tovRun)
/// and sends the verdict, the reason and the record through a pipe of its own, never its
/// standard output, which goes to the null device as its standard input and error do (its
/// standard error stays the host's with TOV_DEBUG_PLUGINS=1). The verdict is the one loading in
/// this process would give, or what became of the child: crashed, hung (killed after the
/// timeout), exited, or an answer that cannot be read. The answer is bounded (1 MiB) and read
/// defensively: garbage, too much or nothing is a verdict, never a crash or a wait without end
/// here.
///
/// Containment. On Linux the helper program tovProbe forks one child per file, each with the
/// limits below and, before the module is opened, a sandbox: no new privileges, Landlock (no
/// file may be written, made or removed; no signal or abstract socket reaches a process outside
/// the child's own) and a system-call filter that refuses sockets, ptrace, process_vm_*,
/// mounting, keyrings, BPF, personality, new namespaces, changing limits, writing files and the
/// like. A refused call fails in the child with an error, and the result names it (vecBlocked,
/// "blocked: tried to open a network socket" in the reason). The helper is a child subreaper:
/// every process the child started is ended when the child ends, whatever its process group or
/// session, and the result says how many (lEnded). What the kernel does not offer is said in
/// strSandbox ("partial, the kernel has no Landlock"), never skipped silently. On Windows each
/// file is checked in a helper of its own with a restricted token at low integrity, in a job
/// object that ends everything in it when the probe lets go of it, with an active-process limit,
/// the memory limit and UI restrictions. A module still runs with the user's read access, and
/// can forge its own answer; the sandbox is what keeps the consequences small.
///
/// Speed. A helper serves many files one after the other (a fork per file on Linux), as many
/// helpers at once as GetParallel says. A helper that ends under a file (a module may kill it)
/// is replaced, and that file is checked once more alone in a fresh helper before the second
/// end counts as its verdict.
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
///
/// Example:
/// \snippet tovReferenceExamples.cpp probe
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

    /// The default limits of one file's child.
    static constexpr std::int64_t kDefaultMemoryBytes = std::int64_t(2) << 30; ///< 2 GiB
    static constexpr std::int32_t kDefaultCpuSeconds = 10;                      ///< seconds of CPU time
    static constexpr std::int32_t kDefaultOpenFiles = 256;                      ///< open files
    static constexpr std::int32_t kDefaultProcesses = 32;                       ///< processes
    /// The memory one file's child may take beyond what the helper holds when it opens the
    /// module (address space on Linux, a single mapping larger than it is refused and named; the
    /// job's memory on Windows); 0 means no limit. kDefaultMemoryBytes until set.
    void SetMemoryLimit(std::int64_t llBytes);
    /// The memory limit in bytes; 0: none.
    std::int64_t GetMemoryLimit() const;
    /// The CPU time of one file's child in seconds (Linux; 0: none). kDefaultCpuSeconds until set.
    void SetCpuLimit(std::int32_t lSeconds);
    /// The CPU time limit in seconds; 0: none.
    std::int32_t GetCpuLimit() const;
    /// The open files of one file's child (Linux; 0: none). kDefaultOpenFiles until set.
    void SetOpenFileLimit(std::int32_t lFiles);
    /// The open-file limit; 0: none.
    std::int32_t GetOpenFileLimit() const;
    /// How many processes one file's child may start: more than the user runs when the helper
    /// starts on Linux (where the kernel does not hold root to it), the job's active processes
    /// on Windows; 0: none. kDefaultProcesses until set.
    void SetProcessLimit(std::int32_t lProcesses);
    /// The process limit; 0: none.
    std::int32_t GetProcessLimit() const;
    /// Whether the children run in the sandbox. Until set: yes, unless the environment variable
    /// TOV_PROBE_SANDBOX is "0" (to see what a plug-in does unhindered). The limits and the end
    /// of every process a child leaves hold either way.
    void SetSandbox(bool bSandbox);
    /// Whether the children run in the sandbox, as set or as the environment says.
    bool GetSandbox() const;

    /// Remembered results. With a state file set, each result a child gave is kept there, keyed
    /// by the file's device, inode, size, modification and change times, this library's build
    /// key and the limits above; a later probe of the same file, unchanged, gives the result
    /// again without a child (tvsProbeResult::bRemembered), and a changed file is checked again
    /// alone. The file follows the scan journal's conventions: a lock file beside it, replaced
    /// in one step, links and files of other users refused, a damaged one ignored with a reason
    /// (GetLastProblem). Empty, the default, remembers nothing; DefaultStateFile names the
    /// user's. A relative path is taken from the current directory when it is set.
    void SetStateFile(const std::string& strPath);
    /// The state file of the remembered results; empty when none is kept.
    std::string GetStateFile() const;
    /// The user's state file for remembered results: $XDG_STATE_HOME/tov/probe-results (or
    /// ~/.local/state/tov/probe-results), on Windows tov/probe-results in the local application
    /// data folder; empty when the system names no such folder.
    static std::string DefaultStateFile();
    /// Why the last probe could not read or write the state file; empty when it could.
    std::string GetLastProblem() const;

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
    std::int64_t m_llMemoryBytes = kDefaultMemoryBytes;
    std::int32_t m_lCpuSeconds = kDefaultCpuSeconds;
    std::int32_t m_lOpenFiles = kDefaultOpenFiles;
    std::int32_t m_lProcesses = kDefaultProcesses;
    int m_iSandbox = -1; // -1: as TOV_PROBE_SANDBOX says
    std::string m_strStateFile;
    std::string m_strLastProblem;
    std::int32_t m_lSignaturePolicy = -1;          ///< SetSignaturePolicy; -1: the environment's
    std::vector<std::string> m_vecTrustedKeyPaths; ///< SetTrustedKeys, for the children
    std::shared_ptr<const Sign::tvcKeyRing> m_pTrustedKeys; ///< SetTrustedKeys; null: the environment's
};

} // namespace TOV

#endif
