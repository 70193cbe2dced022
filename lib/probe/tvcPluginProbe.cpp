// tvcPluginProbe: starts one helper child per candidate, watches them from the calling thread
// and turns what each child said and how it ended into a verdict.
#include <tov/tvcPluginProbe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <tov/tvcPluginServer.h>
#include <tov/tvcThreadLock.h>

#include "platform/tovPlatform.h"
#include "platform/tovPlatformProcess.h"
#include "probe/tovProbeProtocol.h"
#include "tovLoadGate.h"
#include "tovLoadReasons.h"
#include "tovNamedValues.h"

namespace TOV {

namespace {

using tvtClock = std::chrono::steady_clock;

// The helper's exit code when its answer could not be written: its channel was closed or
// broken under it. Known to the helper program as well.
constexpr std::int64_t kExitChannelLost = 120;

// "while loading", "in tovInitialize", or "before loading" when no step was reported.
std::string StepPhrase(const std::string& strStep)
{
    if (strStep.empty())
        return "before loading";
    if (strStep == "loading")
        return "while loading";
    return "in " + strStep;
}

// One child at work on one file.
struct tvsRunning {
    // Index into the batch's results, not a pointer, so it names the place where Judge writes the
    // verdict.
    std::size_t uResult = 0;
    Platform::ChildProcess* pChild = nullptr;
    std::string strBytes;
    tvtClock::time_point deadline;
    // Both flags record that the parent killed the child and why. Judge needs them, because the
    // way the child ended would otherwise look like a crash of its own.
    bool bTooMuch = false;
    bool bTimedOut = false;
};

// Picks the verdict from the strongest evidence down: what the parent did to the child, then a
// crash, then a complete answer, then the exit code. The order is the rule here: a child that
// crashes after writing a complete answer is still judged as crashed.
void Judge(const tvsRunning& running, const Platform::ChildEnd& end, std::int32_t lTimeoutMs,
           tvsProbeResult& result)
{
    // An oversized answer is not parsed at all; the empty answer then leaves the step empty.
    const Probe::tvsAnswer answer =
        running.bTooMuch ? Probe::tvsAnswer() : Probe::ParseAnswer(running.strBytes);
    result.strStep = answer.strLastStep;
    const std::string strWhere = StepPhrase(answer.strLastStep);
    if (running.bTimedOut) {
        result.eVerdict = tvpHung;
        result.strReason = "no answer within " + std::to_string(lTimeoutMs) + " ms " + strWhere + "; killed";
        return;
    }
    if (running.bTooMuch) {
        result.eVerdict = tvpUnreadable;
        result.strReason = "the child wrote more than " + std::to_string(Probe::kMaxAnswerBytes) +
                           " bytes as its answer; killed";
        return;
    }
    if (end.eHow != Platform::ChildEnd::kExited) {
        result.eVerdict = tvpCrashed;
        result.strCause = end.strName;
        result.llCode = end.llCode;
        result.strReason = "crashed with " + end.strName + " " + strWhere;
        return;
    }
    result.llCode = end.llCode;
    // An answer counts only with both its end line and exit code 0. A complete answer followed by
    // exit code 3 is reported further down as an exit. The cast relies on ParseAnswer letting
    // through only 0 to 4, which are the first five verdicts: 2 is "not a plug-in".
    if (answer.bComplete && end.llCode == 0) {
        result.strStep.clear(); // it went through every step
        result.eVerdict = static_cast<tveProbeVerdict>(answer.iVerdict);
        result.strReason = answer.strReason;
        result.bHasRecord = answer.bRecord;
        if (answer.bRecord)
            result.info = answer.info;
        return;
    }
    if (end.llCode == kExitChannelLost) {
        result.eVerdict = tvpUnreadable;
        result.strReason = "the child's answer channel was closed under it " + strWhere;
        return;
    }
    // With exit code 0 bad bytes are the only thing to blame. With another code they are blamed
    // only if not even the header arrived; after a good header, a cut-off line is just a result of
    // the early exit, and the exit code says more.
    if (!answer.strError.empty() && (end.llCode == 0 || !answer.bHeader)) {
        result.eVerdict = tvpUnreadable;
        result.strReason = "the child's answer cannot be read: " + answer.strError;
        return;
    }
    // Also reached with exit code 0 when the answer stops cleanly before its end line, as when a
    // module calls exit(0) in tovInitialize: "ended with exit code 0 in tovInitialize".
    result.eVerdict = tvpExited;
    result.strReason = "ended with exit code " + std::to_string(end.llCode) + " " + strWhere;
}

} // namespace

const char* ProbeVerdictText(tveProbeVerdict eVerdict)
{
    // In the order of the values.
    static constexpr const char* kNames[] = {"loaded",     "declined",   "not a plug-in", "refused",
                                             "failed",     "crashed",    "hung",          "exited",
                                             "unreadable", "not started"};
    return NameOf(kNames, eVerdict, "unknown");
}

tvcPluginProbe::tvcPluginProbe() = default;
tvcPluginProbe::~tvcPluginProbe() = default;

void tvcPluginProbe::SetHelper(const std::string& strPath)
{
    tvcThreadLock lock(this, true);
    m_strHelper = strPath;
}

// Looks in three places, first match wins: the path set by SetHelper, the environment variable if
// it is not empty, then the library's own folder. An empty result makes each child of a batch come
// out as not started.
std::string tvcPluginProbe::GetHelper() const
{
    tvcThreadLock lock(LockHandle(), true);
    if (!m_strHelper.empty())
        return m_strHelper;
    const char* pszHelper = std::getenv("TOV_PROBE_HELPER");
    if (pszHelper != nullptr && *pszHelper != '\0')
        return pszHelper;
    const std::string strFolder = Platform::LibraryFolder();
    return strFolder.empty() ? std::string() : Platform::ProbeHelperIn(strFolder);
}

void tvcPluginProbe::SetTimeout(std::int32_t lMilliseconds)
{
    tvcThreadLock lock(this, true);
    // At least 1 ms, so that zero or a negative number cannot put the deadline at or before the
    // start.
    m_lTimeoutMs = std::max<std::int32_t>(1, lMilliseconds);
}

std::int32_t tvcPluginProbe::GetTimeout() const
{
    tvcThreadLock lock(LockHandle(), true);
    return m_lTimeoutMs;
}

void tvcPluginProbe::SetParallel(std::int32_t lChildren)
{
    tvcThreadLock lock(this, true);
    // Zero stands for one child per processor, and negative numbers are treated the same way.
    m_lParallel = std::max<std::int32_t>(0, lChildren);
}

std::int32_t tvcPluginProbe::GetParallel() const
{
    tvcThreadLock lock(LockHandle(), true);
    const auto lProcessors = static_cast<std::int32_t>(Platform::ProcessorCount());
    // The processor count is also the upper limit: with 8 processors a setting of 0 gives 8, 3
    // gives 3 and 20 gives 8.
    return m_lParallel == 0 ? lProcessors : std::min(m_lParallel, lProcessors);
}

// Installs the new ring even when some keys had problems; false and the reason tell the caller
// about them. The files are read before the lock is taken, so slow reading does not hold up other
// users of the probe.
bool tvcPluginProbe::SetTrustedKeys(const std::vector<std::string>& vecPaths, std::string* pstrReason)
{
    std::shared_ptr<const Sign::tvcKeyRing> pKeys = Sign::tvcKeyRing::Read(vecPaths);
    if (pstrReason != nullptr)
        *pstrReason = pKeys->Problems();
    // Must be worked out before pKeys is moved into the member, as the pointer is empty
    // afterwards.
    const bool bAll = pKeys->Problems().empty();
    tvcThreadLock lock(this, true);
    m_pTrustedKeys = std::move(pKeys);
    // The paths are kept beside the ring because a child cannot share the ring; it gets the paths
    // on its command line. Both members must change together under the lock.
    m_vecTrustedKeyPaths = vecPaths;
    return bAll;
}

void tvcPluginProbe::SetSignaturePolicy(tveSignaturePolicy ePolicy)
{
    tvcThreadLock lock(this, true);
    m_lSignaturePolicy = ePolicy;
}

tvsProbeResult tvcPluginProbe::ProbeFile(const std::string& strPath)
{
    // front() is valid because ProbeResolved returns exactly one result for each path it is given.
    return ProbeFiles({strPath}).front();
}

std::vector<tvsProbeResult> tvcPluginProbe::ProbeFiles(const std::vector<std::string>& vecPaths)
{
    tvcThreadLock lock(this, true);
    std::vector<std::string> vecFiles;
    vecFiles.reserve(vecPaths.size());
    for (const std::string& strPath : vecPaths)
        vecFiles.push_back(strPath.empty() ? strPath : Platform::PathForLoading(strPath));
    return ProbeResolved(vecFiles);
}

std::vector<tvsProbeResult> tvcPluginProbe::ProbeFolder(const std::string& strDirectory,
                                                        const std::string& strPattern)
{
    tvcThreadLock lock(this, true);
    const Gate::tvsCandidates candidates = Gate::ListCandidates(strDirectory, strPattern);
    // A folder that cannot be used gives a single refused result that carries the folder's name. A
    // usable folder without candidates gives an empty list instead.
    if (candidates.strFolder.empty()) {
        tvsProbeResult result;
        result.strFile = strDirectory;
        result.eVerdict = tvpRefused;
        result.strReason = candidates.strReason;
        return {result};
    }
    std::vector<std::string> vecFiles;
    vecFiles.reserve(candidates.vecNames.size());
    for (const std::string& strName : candidates.vecNames)
        vecFiles.push_back(Platform::JoinPath(candidates.strFolder, strName));
    return ProbeResolved(vecFiles);
}

namespace {

// The children of one batch, at most a given number at a time, each judged when it ends.
class tvcChildBatch {
public:
    // vecTrust: the arguments that give the child the probe's signature policy and keys.
    tvcChildBatch(std::vector<tvsProbeResult>& vecResults, std::string strHelper, std::int32_t lTimeoutMs,
                  std::vector<std::string> vecTrust)
        : m_vecResults(vecResults), m_strHelper(std::move(strHelper)), m_lTimeoutMs(lTimeoutMs),
          m_bKeepErrors(Gate::DebugSwitchOn()), m_vecTrust(std::move(vecTrust))
    {
    }

    // Probes the results named by vecQueue (indices into the results).
    void Run(const std::vector<std::size_t>& vecQueue, std::size_t uParallel)
    {
        std::size_t uNext = 0;
        while (uNext < vecQueue.size() || !m_vecRunning.empty()) {
            while (m_vecRunning.size() < uParallel && uNext < vecQueue.size())
                Start(vecQueue[uNext++]);
            const tvtClock::time_point now = tvtClock::now();
            bool bProgress = false;
            for (std::size_t r = 0; r < m_vecRunning.size();) {
                bool bEnded = false;
                // Poll stands on the left of the || on purpose; the other way round, progress by
                // one child would keep the later ones from being polled in this pass.
                bProgress = Poll(m_vecRunning[r], now, bEnded) || bProgress;
                if (bEnded)
                    m_vecRunning.erase(m_vecRunning.begin() + static_cast<std::ptrdiff_t>(r));
                else
                    ++r;
            }
            if (!bProgress && !m_vecRunning.empty())
                WaitForAny(now);
        }
    }

private:
    void Start(std::size_t uResult)
    {
        tvsProbeResult& result = m_vecResults[uResult];
        std::string strReason;
        Platform::ChildProcess* pChild = nullptr;
        if (m_strHelper.empty())
            strReason = "the probe's helper program was not found (set TOV_PROBE_HELPER)";
        else
        {
            // The order of the arguments is fixed: switch, format version, file as hex. The trust
            // arguments, if any, come after them.
            std::vector<std::string> vecArgs = {Probe::kHelperSwitch, std::to_string(Probe::kFormatVersion),
                                                Probe::HexFromBytes(result.strFile)};
            vecArgs.insert(vecArgs.end(), m_vecTrust.begin(), m_vecTrust.end());
            pChild = Platform::ChildStart(m_strHelper, vecArgs, m_bKeepErrors, strReason);
        }
        // The result is judged here and now, since no child will come to Judge for this file.
        if (pChild == nullptr) {
            result.eVerdict = tvpNotStarted;
            result.strReason = strReason;
            return;
        }
        tvsRunning running;
        running.uResult = uResult;
        running.pChild = pChild;
        // The clock starts once the child exists, so each child has the full timeout however long
        // its file waited in the queue.
        running.deadline = tvtClock::now() + std::chrono::milliseconds(m_lTimeoutMs);
        m_vecRunning.push_back(std::move(running));
    }

    // Reads what the child wrote, and judges it once it ended (bEnded). true when something
    // happened.
    bool Poll(tvsRunning& running, tvtClock::time_point now, bool& bEnded)
    {
        // One byte more than an answer may have tells that it has too many.
        bool bProgress =
            Platform::ChildRead(running.pChild, running.strBytes, Probe::kMaxAnswerBytes + 1) > 0;
        // The kill is sent once. The child stays in the list until ChildEnded reports it, and only
        // then is it judged and released.
        if (running.strBytes.size() > Probe::kMaxAnswerBytes && !running.bTooMuch) {
            running.bTooMuch = true;
            Platform::ChildKill(running.pChild);
        }
        Platform::ChildEnd end;
        if (Platform::ChildEnded(running.pChild, end)) {
            // The child may have written more between the read above and its end, so the rest is
            // fetched before judging; otherwise the end line could be missed. This is pointless
            // for an answer that is already too large.
            while (!running.bTooMuch &&
                   Platform::ChildRead(running.pChild, running.strBytes, Probe::kMaxAnswerBytes + 1) > 0) {
            }
            // The last reads may have pushed the answer over the limit, which the earlier check
            // could not see.
            running.bTooMuch = running.bTooMuch || running.strBytes.size() > Probe::kMaxAnswerBytes;
            Judge(running, end, m_lTimeoutMs, m_vecResults[running.uResult]);
            // The handle is gone after this. bEnded makes Run drop the entry at once, so it is not
            // polled or waited for again.
            Platform::ChildRelease(running.pChild);
            bEnded = true;
            return true;
        }
        // Comes after the check for an end, so a child that finished just in time is judged by its
        // answer even if the deadline has passed meanwhile. The flags prevent a second kill and
        // keep the first reason.
        if (now >= running.deadline && !running.bTimedOut && !running.bTooMuch) {
            running.bTimedOut = true;
            Platform::ChildKill(running.pChild);
            bProgress = true;
        }
        return bProgress;
    }

    // Nothing happened: waits for a child to write or end, but no longer than the nearest
    // deadline (the platform wakes earlier for an end it can see).
    void WaitForAny(tvtClock::time_point now) const
    {
        // Upper limit of one wait in milliseconds, so that the children are polled again regularly
        // even if nothing wakes the parent.
        int iWait = 25;
        std::vector<Platform::ChildProcess*> vecChildren;
        for (const tvsRunning& running : m_vecRunning) {
            vecChildren.push_back(running.pChild);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(running.deadline - now).count() + 1;
            iWait = std::max(1, std::min<int>(iWait, static_cast<int>(std::max<long long>(1, left))));
        }
        Platform::ChildWaitAny(vecChildren, iWait);
    }

    // A reference to the caller's vector, which must outlive the batch and keep its size while Run
    // works, because children are tied to results by index.
    std::vector<tvsProbeResult>& m_vecResults;
    const std::string m_strHelper;
    const std::int32_t m_lTimeoutMs;
    const bool m_bKeepErrors;
    const std::vector<std::string> m_vecTrust;
    std::vector<tvsRunning> m_vecRunning;
};

} // namespace

// Expects the caller to hold the lock. It calls GetHelper and GetParallel, which take it again, so
// the lock must let the same thread in twice. The results have the same order and number as
// vecFiles.
std::vector<tvsProbeResult> tvcPluginProbe::ProbeResolved(const std::vector<std::string>& vecFiles)
{
    std::vector<tvsProbeResult> vecResults(vecFiles.size());
    // What the gate refuses, or finds to be no plug-in, is judged here without running anything:
    // a child would only read the same bytes, and a module whose build note does not fit must
    // not run its constructors anywhere.
    std::vector<std::size_t> vecQueue;
    // Built once, so that all files of the call are examined under the same policy and keys.
    const Sign::tvsTrust trust = Sign::TrustFor(m_lSignaturePolicy, m_pTrustedKeys);
    for (std::size_t i = 0; i < vecFiles.size(); ++i) {
        tvsProbeResult& result = vecResults[i];
        result.strFile = vecFiles[i];
        if (vecFiles[i].empty()) {
            result.eVerdict = tvpRefused;
            result.strReason = Reason::kNoFile;
            continue;
        }
        Gate::tvsVerdict verdict = Gate::Examine(vecFiles[i], false, nullptr, &trust);
        if (verdict.MayLoad()) {
            vecQueue.push_back(i);
            continue;
        }
        result.eVerdict = verdict.eGate == Gate::kNotPlugin ? tvpNotPlugin : tvpRefused;
        result.strReason = std::move(verdict.strReason);
    }
    if (!vecQueue.empty()) {
        std::vector<std::string> vecTrust;
        // With neither a policy nor keys set, no trust arguments are passed and the child uses the
        // environment's.
        if (m_lSignaturePolicy >= 0 || m_pTrustedKeys) {
            std::string strPaths;
            for (const std::string& strPath : m_vecTrustedKeyPaths)
                strPaths += (strPaths.empty() ? "" : "\n") + strPath;
            vecTrust = {Probe::kTrustSwitch, std::to_string(m_lSignaturePolicy),
                        m_pTrustedKeys ? Probe::HexFromBytes(strPaths) : Probe::kNoKeys};
        }
        tvcChildBatch batch(vecResults, GetHelper(), m_lTimeoutMs, std::move(vecTrust));
        // The lower limit of 1 protects Run, which could not finish with no child allowed.
        batch.Run(vecQueue, static_cast<std::size_t>(std::max<std::int32_t>(1, GetParallel())));
    }
    return vecResults;
}

} // namespace TOV
