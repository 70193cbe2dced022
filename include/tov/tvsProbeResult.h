/// \file
/// tvsProbeResult: what checking one module file in a child process found out.
///
/// Which of the four records that say what became of a file to read: tvsPluginNote.h.
#ifndef TOV_TVSPROBERESULT_H
#define TOV_TVSPROBERESULT_H

#include <cstdint>
#include <string>
#include <vector>

#include <tov/tovExport.h>
#include <tov/tvcPluginInfo.h>

namespace TOV {

/// The verdict of a probe. The first five are the verdicts an in-process load gives (the same
/// numbers as tveVerdict: tvpFailed is a tovInitialize that threw); the rest say what happened
/// to the child instead.
enum tveProbeVerdict : std::int32_t {
    tvpLoaded = 0,     ///< tovInitialize answered true; the record is in info
    tvpDeclined = 1,   ///< tovInitialize answered false; the record is in info
    tvpNotPlugin = 2,  ///< exports no tovInitialize; never loaded
    tvpRefused = 3,    ///< refused before or by the loader (the gate or the loader); the reason says why
    tvpFailed = 4,     ///< tovInitialize threw; recorded as declined, the record is in info
    tvpCrashed = 5,    ///< the child died of a signal (POSIX) or an exception (Windows) in strStep
    tvpHung = 6,       ///< the child did not finish within the timeout and was killed, in strStep
    tvpExited = 7,     ///< the child ended itself (exit, _exit, ExitProcess) with llCode in strStep
    tvpUnreadable = 8, ///< the child's answer broke the format: garbage, too much, or nothing
    tvpNotStarted = 9  ///< the helper program could not be started; the reason says why
};

/// "loaded", "declined", "not a plug-in", "refused", "failed", "crashed", "hung", "exited",
/// "unreadable" or "not started".
TOV_EXPORT const char* ProbeVerdictText(tveProbeVerdict eVerdict);

/// One file's probe: its verdict and reason, where the child was, and the record.
struct tvsProbeResult {
    std::string strFile;                      ///< the file as it was handed to the child
    tveProbeVerdict eVerdict = tvpNotStarted; ///< what became of it
    std::string strReason; ///< a sentence for a person; empty when there is nothing to explain
    /// Where the child was when it crashed, hung or exited: "loading" (the module's own
    /// start-up code included), "tovInitialize", "tovGetInfo" or "tovShutdown"; empty when it
    /// got no further than its own start.
    std::string strStep;
    /// The signal's name ("SIGSEGV") or the exception's ("access violation"), for tvpCrashed.
    std::string strCause;
    /// The exit code (tvpExited), the signal's number or the exception code (tvpCrashed).
    std::int64_t llCode = 0;
    bool bHasRecord = false; ///< tvpLoaded, tvpDeclined, tvpFailed: info holds what tovGetInfo returned
    tvcPluginInfo info;      ///< the record, when bHasRecord
    /// What the sandbox refused the module, each once, in their order ("tried to open a network
    /// socket"); each is in strReason too, as "blocked: ...". The call failed in the child.
    std::vector<std::string> vecBlocked;
    /// How many processes the child left running were ended after it (strReason says so too).
    std::int32_t lEnded = 0;
    /// What the child's sandbox lacked: empty when it was complete, "off" when the probe ran
    /// without one (tvcPluginProbe::SetSandbox), else "partial, " and what is missing ("partial,
    /// the kernel has no Landlock"). Empty too for a file no child was started for.
    std::string strSandbox;
    /// true when the result was remembered from an earlier probe of the unchanged file
    /// (tvcPluginProbe::SetStateFile): no child was started for it.
    bool bRemembered = false;
};

} // namespace TOV

#endif
