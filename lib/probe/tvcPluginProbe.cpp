// tvcPluginProbe: starts one helper child per candidate, watches them from the calling thread
// and turns what each child said and how it ended into a verdict.
#include <tov/tvcPluginProbe.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include <tov/tvcPluginServer.h>
#include <tov/tvsBuildKey.h>
#include <tov/tvcThreadLock.h>

#include "platform/tovPlatform.h"
#include "platform/tovPlatformProcess.h"
#include "probe/tovProbeProtocol.h"
#include "probe/tvcProbeMemory.h"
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

// What became of one file's child: its answer, how it ended, what was done to it.
struct tvsFileEnd {
    std::string strBytes;  // its answer
    Platform::ChildEnd end;
    bool bTooMuch = false; // killed for the size of its answer
    bool bTimedOut = false;
    std::int64_t llEnded = 0; // processes it left that were ended
};

void Judge(const tvsFileEnd& fileEnd, std::int32_t lTimeoutMs, tvsProbeResult& result)
{
    const Platform::ChildEnd& end = fileEnd.end;
    const Probe::tvsAnswer answer =
        fileEnd.bTooMuch ? Probe::tvsAnswer() : Probe::ParseAnswer(fileEnd.strBytes);
    result.strStep = answer.strLastStep;
    result.vecBlocked = answer.vecBlocked;
    result.lEnded = static_cast<std::int32_t>(std::min<std::int64_t>(fileEnd.llEnded, INT32_MAX));
    const std::string strWhere = StepPhrase(answer.strLastStep);
    if (fileEnd.bTimedOut) {
        result.eVerdict = tvpHung;
        result.strReason = "no answer within " + std::to_string(lTimeoutMs) + " ms " + strWhere + "; killed";
    } else if (fileEnd.bTooMuch) {
        result.eVerdict = tvpUnreadable;
        result.strReason = "the child wrote more than " + std::to_string(Probe::kMaxAnswerBytes) +
                           " bytes as its answer; killed";
    } else if (end.eHow != Platform::ChildEnd::kExited) {
        result.eVerdict = tvpCrashed;
        result.strCause = end.strName;
        result.llCode = end.llCode;
        result.strReason = "crashed with " + end.strName + " " + strWhere;
    } else if (answer.bComplete && end.llCode == 0) {
        result.llCode = end.llCode;
        result.strStep.clear(); // it went through every step
        result.eVerdict = static_cast<tveProbeVerdict>(answer.iVerdict);
        result.strReason = answer.strReason;
        result.bHasRecord = answer.bRecord;
        if (answer.bRecord)
            result.info = answer.info;
    } else if (end.llCode == kExitChannelLost) {
        result.llCode = end.llCode;
        result.eVerdict = tvpUnreadable;
        result.strReason = "the child's answer channel was closed under it " + strWhere;
    } else if (!answer.strError.empty() && (end.llCode == 0 || !answer.bHeader)) {
        result.llCode = end.llCode;
        result.eVerdict = tvpUnreadable;
        result.strReason = "the child's answer cannot be read: " + answer.strError;
    } else {
        result.llCode = end.llCode;
        result.eVerdict = tvpExited;
        result.strReason = "ended with exit code " + std::to_string(end.llCode) + " " + strWhere;
    }
    // What the sandbox stopped, and what was ended after the child, belong to the verdict.
    auto add = [&result](const std::string& strPart) {
        result.strReason += (result.strReason.empty() ? "" : "; ") + strPart;
    };
    for (const std::string& strBlocked : result.vecBlocked)
        add("blocked: " + strBlocked);
    if (result.eVerdict == tvpCrashed && end.strName == "SIGSYS" && result.vecBlocked.empty())
        add("blocked: a call the sandbox refuses");
    if (result.eVerdict == tvpCrashed && end.strName == "SIGXCPU")
        add("stopped by the CPU time limit");
    if (result.lEnded > 0)
        add("ended " + std::to_string(result.lEnded) + (result.lEnded == 1 ? " process" : " processes") +
            " it left running");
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
    m_lParallel = std::max<std::int32_t>(0, lChildren);
}

std::int32_t tvcPluginProbe::GetParallel() const
{
    tvcThreadLock lock(LockHandle(), true);
    const auto lProcessors = static_cast<std::int32_t>(Platform::ProcessorCount());
    return m_lParallel == 0 ? lProcessors : std::min(m_lParallel, lProcessors);
}

void tvcPluginProbe::SetMemoryLimit(std::int64_t llBytes)
{
    tvcThreadLock lock(this, true);
    m_llMemoryBytes = std::max<std::int64_t>(0, llBytes);
}

std::int64_t tvcPluginProbe::GetMemoryLimit() const
{
    tvcThreadLock lock(LockHandle(), true);
    return m_llMemoryBytes;
}

void tvcPluginProbe::SetCpuLimit(std::int32_t lSeconds)
{
    tvcThreadLock lock(this, true);
    m_lCpuSeconds = std::max<std::int32_t>(0, lSeconds);
}

std::int32_t tvcPluginProbe::GetCpuLimit() const
{
    tvcThreadLock lock(LockHandle(), true);
    return m_lCpuSeconds;
}

void tvcPluginProbe::SetOpenFileLimit(std::int32_t lFiles)
{
    tvcThreadLock lock(this, true);
    // The helper's own descriptors and the loader's need a few.
    m_lOpenFiles = lFiles <= 0 ? 0 : std::max<std::int32_t>(16, lFiles);
}

std::int32_t tvcPluginProbe::GetOpenFileLimit() const
{
    tvcThreadLock lock(LockHandle(), true);
    return m_lOpenFiles;
}

void tvcPluginProbe::SetProcessLimit(std::int32_t lProcesses)
{
    tvcThreadLock lock(this, true);
    m_lProcesses = std::max<std::int32_t>(0, lProcesses);
}

std::int32_t tvcPluginProbe::GetProcessLimit() const
{
    tvcThreadLock lock(LockHandle(), true);
    return m_lProcesses;
}

void tvcPluginProbe::SetSandbox(bool bSandbox)
{
    tvcThreadLock lock(this, true);
    m_iSandbox = bSandbox ? 1 : 0;
}

bool tvcPluginProbe::GetSandbox() const
{
    tvcThreadLock lock(LockHandle(), true);
    if (m_iSandbox >= 0)
        return m_iSandbox == 1;
    const char* pszSandbox = std::getenv("TOV_PROBE_SANDBOX");
    return pszSandbox == nullptr || std::strcmp(pszSandbox, "0") != 0;
}

void tvcPluginProbe::SetStateFile(const std::string& strPath)
{
    tvcThreadLock lock(this, true);
    m_strStateFile = strPath.empty() ? strPath : Platform::AbsoluteFile(strPath);
}

std::string tvcPluginProbe::GetStateFile() const
{
    tvcThreadLock lock(LockHandle(), true);
    return m_strStateFile;
}

std::string tvcPluginProbe::DefaultStateFile()
{
    const std::string strFolder = Platform::UserStateFolder();
    if (strFolder.empty())
        return std::string();
    return Platform::JoinPath(Platform::JoinPath(strFolder, "tov"), "probe-results");
}

std::string tvcPluginProbe::GetLastProblem() const
{
    tvcThreadLock lock(LockHandle(), true);
    return m_strLastProblem;
}

bool tvcPluginProbe::SetTrustedKeys(const std::vector<std::string>& vecPaths, std::string* pstrReason)
{
    std::shared_ptr<const Sign::tvcKeyRing> pKeys = Sign::tvcKeyRing::Read(vecPaths);
    if (pstrReason != nullptr)
        *pstrReason = pKeys->Problems();
    const bool bAll = pKeys->Problems().empty();
    tvcThreadLock lock(this, true);
    m_pTrustedKeys = std::move(pKeys);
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

// How much longer than a file's timeout this side waits for a forking helper, which keeps the
// time itself: killing the helper here would leave what its child started to init, so only a
// helper that stopped answering is killed.
constexpr int kHelperMarginMs = 10000;

// One helper at work: the stream it sends, the file it checks now.
struct tvsHelper {
    Platform::ChildProcess* pChild = nullptr;
    std::string strStream; // what has arrived and is not yet taken
    bool bHeader = false;
    bool bFork = false;     // a child per file: the helper outlives a file's crash
    bool bAlone = false;    // checks one file again after a helper ended under it
    std::deque<std::size_t> dequeAsked; // files asked for and not yet judged, the current first
    bool bStarted = false;  // the helper said it began the current file
    bool bClosed = false;   // told that no request follows
    bool bTimedOut = false; // killed here for its time
    tvsFileEnd fileEnd;     // of the current file
    std::string strSandbox;
    std::string strBroken; // why its stream is no longer read
    tvtClock::time_point deadline;
};

// The files of one batch, checked by at most a given number of helpers at a time. A helper
// that forks takes one file after the other; one that checks in itself takes one file.
class tvcChildBatch {
public:
    // vecTrust: the arguments that give the helper the probe's signature policy and keys.
    tvcChildBatch(std::vector<tvsProbeResult>& vecResults, std::string strHelper, std::int32_t lTimeoutMs,
                  std::string strSettings, const Platform::ChildLimits& limits, std::vector<std::string> vecTrust)
        : m_vecResults(vecResults), m_strHelper(std::move(strHelper)), m_lTimeoutMs(lTimeoutMs),
          m_strSettings(std::move(strSettings)), m_limits(limits), m_bKeepErrors(Gate::DebugSwitchOn()),
          m_vecTrust(std::move(vecTrust))
    {
    }

    // Probes the results named by vecQueue (indices into the results).
    void Run(const std::vector<std::size_t>& vecQueue, std::size_t uParallel)
    {
        m_vecQueue.assign(vecQueue.rbegin(), vecQueue.rend()); // taken from the back
        while (!m_vecQueue.empty() || !m_vecAgain.empty() || !m_vecHelpers.empty()) {
            while (m_vecHelpers.size() < uParallel && (!m_vecAgain.empty() || NeedsHelper()))
                StartHelper();
            bool bProgress = false;
            for (std::size_t h = 0; h < m_vecHelpers.size();) {
                bool bGone = false;
                bProgress = Poll(m_vecHelpers[h], bGone) || bProgress;
                if (bGone)
                    m_vecHelpers.erase(m_vecHelpers.begin() + static_cast<std::ptrdiff_t>(h));
                else
                    ++h;
            }
            if (!bProgress && !m_vecHelpers.empty())
                WaitForAny();
        }
    }

private:
    // More files wait than the running helpers will take.
    bool NeedsHelper() const
    {
        std::size_t uIdle = 0;
        for (const tvsHelper& helper : m_vecHelpers)
            uIdle += helper.dequeAsked.empty() && !helper.bClosed && (helper.bFork || !helper.bHeader) ? 1 : 0;
        return m_vecQueue.size() > uIdle;
    }

    void StartHelper()
    {
        tvsHelper helper;
        std::string strReason;
        if (m_strHelper.empty())
            strReason = "the probe's helper program was not found (set TOV_PROBE_HELPER)";
        else
        {
            std::vector<std::string> vecArgs = {Probe::kHelperSwitch, std::to_string(Probe::kFormatVersion),
                                                m_strSettings};
            vecArgs.insert(vecArgs.end(), m_vecTrust.begin(), m_vecTrust.end());
            helper.pChild = Platform::ChildStart(m_strHelper, vecArgs, m_bKeepErrors, m_limits, strReason);
        }
        const bool bAgain = !m_vecAgain.empty();
        const std::size_t uFirst = bAgain ? m_vecAgain.back() : m_vecQueue.back();
        if (helper.pChild == nullptr) {
            // No helper starts: the files waiting for one get the reason, unless helpers run
            // that will take them.
            (bAgain ? m_vecAgain : m_vecQueue).pop_back();
            m_vecResults[uFirst].eVerdict = tvpNotStarted;
            m_vecResults[uFirst].strReason = strReason;
            if (m_vecHelpers.empty()) {
                for (const std::size_t uWaiting : m_vecQueue) {
                    m_vecResults[uWaiting].eVerdict = tvpNotStarted;
                    m_vecResults[uWaiting].strReason = strReason;
                }
                m_vecQueue.clear();
            }
            return;
        }
        helper.bAlone = bAgain;
        m_vecHelpers.push_back(std::move(helper));
        if (bAgain) {
            m_vecAgain.pop_back();
            Ask(m_vecHelpers.back(), uFirst);
        }
    }

    // The current file's turn begins: its time runs from now. A forking helper keeps its own
    // time and answers for a child it killed; this side waits a little longer, for a helper
    // that stopped answering.
    void BeginTurn(tvsHelper& helper) const
    {
        helper.bStarted = false;
        helper.fileEnd = tvsFileEnd();
        helper.deadline = tvtClock::now() + std::chrono::milliseconds(m_lTimeoutMs) +
                          std::chrono::milliseconds(helper.bFork ? kHelperMarginMs : 0);
    }

    void Ask(tvsHelper& helper, std::size_t uResult)
    {
        helper.dequeAsked.push_back(uResult);
        if (helper.dequeAsked.size() == 1)
            BeginTurn(helper);
        if (!Platform::ChildWrite(helper.pChild, Probe::RequestLine(uResult, m_vecResults[uResult].strFile)))
            Platform::ChildKill(helper.pChild); // judged when its end is seen
    }

    // Gives a helper the next files: a forking one has the next request at hand when a file
    // ends, so that it need not wait for this side to wake. Tells it when none follows.
    void Feed(tvsHelper& helper)
    {
        if (helper.bClosed || !helper.strBroken.empty())
            return;
        const bool bTakesMore = !helper.bAlone && (helper.bFork || !helper.bHeader);
        const std::size_t uAhead = helper.bFork ? 2 : 1;
        while (bTakesMore && !m_vecQueue.empty() && helper.dequeAsked.size() < uAhead) {
            const std::size_t uNext = m_vecQueue.back();
            m_vecQueue.pop_back();
            Ask(helper, uNext);
        }
        // Nothing more for it: it reads the requests it has before it sees the end of them.
        if (m_vecQueue.empty() || (!bTakesMore && !helper.dequeAsked.empty())) {
            helper.bClosed = true;
            Platform::ChildCloseInput(helper.pChild);
        }
    }

    // Takes what the helper sent; true when something happened. bGone once it ended and was
    // released.
    bool Poll(tvsHelper& helper, bool& bGone)
    {
        Feed(helper);
        const tvtClock::time_point now = tvtClock::now();
        bool bProgress = Platform::ChildRead(helper.pChild, helper.strStream, helper.strStream.size() + (1u << 20)) > 0;
        bProgress = TakeEvents(helper) || bProgress;
        Platform::ChildEnd end;
        if (Platform::ChildEnded(helper.pChild, end)) {
            while (Platform::ChildRead(helper.pChild, helper.strStream, helper.strStream.size() + (1u << 20)) > 0)
                TakeEvents(helper);
            TakeEvents(helper);
            if (!helper.dequeAsked.empty())
                HelperEnded(helper, end);
            Platform::ChildRelease(helper.pChild);
            bGone = true;
            return true;
        }
        if (!helper.dequeAsked.empty() && now >= helper.deadline && !helper.bTimedOut) {
            helper.bTimedOut = true;
            Platform::ChildKill(helper.pChild);
            bProgress = true;
        }
        return bProgress;
    }

    // The events of the helper's stream; true when there were any.
    bool TakeEvents(tvsHelper& helper)
    {
        bool bAny = false;
        while (helper.strBroken.empty()) {
            const Probe::tvsStreamEvent event = Probe::NextStreamEvent(helper.strStream);
            if (event.eKind == Probe::tvsStreamEvent::kNone)
                break;
            bAny = true;
            const char* pszWrong = Take(helper, event);
            if (pszWrong != nullptr) {
                helper.strBroken = event.eKind == Probe::tvsStreamEvent::kBroken ? event.strText : pszWrong;
                helper.strStream.clear();
                Platform::ChildKill(helper.pChild);
            }
        }
        if (!helper.strBroken.empty())
            helper.strStream.clear();
        return bAny;
    }

    // One event; null, or what is wrong with it.
    const char* Take(tvsHelper& helper, const Probe::tvsStreamEvent& event)
    {
        using tvsEvent = Probe::tvsStreamEvent;
        if (event.eKind == tvsEvent::kBroken)
            return "broken";
        if (!helper.bHeader) {
            if (event.eKind != tvsEvent::kHeader)
                return "the helper's stream does not begin with its header";
            helper.bHeader = true;
            helper.bFork = event.bFork;
            if (!helper.dequeAsked.empty() && helper.bFork)
                helper.deadline += std::chrono::milliseconds(kHelperMarginMs);
            return nullptr;
        }
        switch (event.eKind) {
        case tvsEvent::kSandbox:
            helper.strSandbox = event.strText;
            return nullptr;
        case tvsEvent::kFile:
            if (helper.dequeAsked.empty() || helper.bStarted || event.uIndex != helper.dequeAsked.front())
                return "the helper began a file it was not asked for";
            helper.bStarted = true;
            return nullptr;
        case tvsEvent::kAnswer:
            if (!helper.bStarted)
                return "the helper answered for no file";
            helper.fileEnd.strBytes += event.strText;
            if (helper.fileEnd.strBytes.size() > Probe::kMaxAnswerBytes) {
                helper.fileEnd.bTooMuch = true;
                return helper.bFork ? "the helper sent more than an answer" : nullptr;
            }
            return nullptr;
        case tvsEvent::kEnded: {
            if (!helper.bFork || !helper.bStarted)
                return "the helper told the end of no file";
            helper.fileEnd.end.eHow = event.bSignal ? Platform::ChildEnd::kSignal : Platform::ChildEnd::kExited;
            helper.fileEnd.end.llCode = event.llCode;
            helper.fileEnd.end.strName = event.strName;
            helper.fileEnd.bTimedOut = event.bHung;
            helper.fileEnd.bTooMuch = helper.fileEnd.bTooMuch || event.bTooMuch;
            helper.fileEnd.llEnded = event.llEnded;
            Finish(helper);
            return nullptr;
        }
        default:
            return "the helper's stream repeats its header";
        }
    }

    void Finish(tvsHelper& helper)
    {
        tvsProbeResult& result = m_vecResults[helper.dequeAsked.front()];
        Judge(helper.fileEnd, m_lTimeoutMs, result);
        result.strSandbox = helper.strSandbox;
        helper.dequeAsked.pop_front();
        if (!helper.dequeAsked.empty())
            BeginTurn(helper);
    }

    // The helper ended while it had a file: the file's verdict where the file was checked in
    // the helper, else a second chance alone in a fresh helper, since something else may have
    // ended it.
    void HelperEnded(tvsHelper& helper, const Platform::ChildEnd& end)
    {
        // The files asked for after the current one were not begun: they wait their turn again.
        while (helper.dequeAsked.size() > 1) {
            m_vecQueue.push_back(helper.dequeAsked.back());
            helper.dequeAsked.pop_back();
        }
        if (helper.bFork && !helper.bAlone && !helper.bTimedOut && helper.strBroken.empty()) {
            m_vecAgain.push_back(helper.dequeAsked.front());
            helper.dequeAsked.clear();
            return;
        }
        helper.fileEnd.end = end;
        helper.fileEnd.bTimedOut = helper.bTimedOut && !helper.fileEnd.bTooMuch;
        if (!helper.strBroken.empty() && !helper.fileEnd.bTooMuch) {
            tvsProbeResult& result = m_vecResults[helper.dequeAsked.front()];
            Judge(helper.fileEnd, m_lTimeoutMs, result);
            if (!helper.bTimedOut) {
                result.eVerdict = tvpUnreadable;
                result.strReason = "the helper's answer cannot be read: " + helper.strBroken;
            }
            result.strSandbox = helper.strSandbox;
            helper.dequeAsked.clear();
            return;
        }
        Finish(helper);
    }

    // Nothing happened: waits for a helper to write or end, but no longer than the nearest
    // deadline (the platform wakes earlier for an end it can see).
    void WaitForAny() const
    {
        const tvtClock::time_point now = tvtClock::now();
        int iWait = 25;
        std::vector<Platform::ChildProcess*> vecChildren;
        for (const tvsHelper& helper : m_vecHelpers) {
            vecChildren.push_back(helper.pChild);
            if (helper.dequeAsked.empty())
                continue;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(helper.deadline - now).count() + 1;
            iWait = std::max(1, std::min<int>(iWait, static_cast<int>(std::max<long long>(1, left))));
        }
        Platform::ChildWaitAny(vecChildren, iWait);
    }

    std::vector<tvsProbeResult>& m_vecResults;
    const std::string m_strHelper;
    const std::int32_t m_lTimeoutMs;
    const std::string m_strSettings;
    const Platform::ChildLimits m_limits;
    const bool m_bKeepErrors;
    const std::vector<std::string> m_vecTrust;
    std::vector<std::size_t> m_vecQueue; // files not yet asked for, the next at the back
    std::vector<std::size_t> m_vecAgain; // files to check again, each alone
    std::vector<tvsHelper> m_vecHelpers;
};

} // namespace

std::vector<tvsProbeResult> tvcPluginProbe::ProbeResolved(const std::vector<std::string>& vecFiles)
{
    std::vector<tvsProbeResult> vecResults(vecFiles.size());
    m_strLastProblem.clear();
    Probe::tvsSettings settings;
    settings.lTimeoutMs = m_lTimeoutMs;
    settings.llMemoryBytes = m_llMemoryBytes;
    settings.lCpuSeconds = m_lCpuSeconds;
    settings.lOpenFiles = m_lOpenFiles;
    settings.lProcesses = m_lProcesses;
    settings.bSandbox = GetSandbox();
    const std::string strSettings = Probe::SettingsText(settings);
    std::vector<std::string> vecTrust;
    if (m_lSignaturePolicy >= 0 || m_pTrustedKeys) {
        std::string strPaths;
        for (const std::string& strPath : m_vecTrustedKeyPaths)
            strPaths += (strPaths.empty() ? "" : "\n") + strPath;
        vecTrust = {Probe::kTrustSwitch, std::to_string(m_lSignaturePolicy),
                    m_pTrustedKeys ? Probe::HexFromBytes(strPaths) : Probe::kNoKeys};
    }
    std::unique_ptr<tvcProbeMemory> pMemory;
    if (!m_strStateFile.empty()) {
        // What else a child's verdict depends on: this build, the limits, the signature policy
        // and keys (as set, or as the environment the children inherit gives them).
        std::string strKey = BuildKeyText(HostBuildKey()) + "; probe format " +
                             std::to_string(Probe::kFormatVersion) + "; " + strSettings + "; trust";
        for (const std::string& strTrust : vecTrust)
            strKey += " " + strTrust;
        for (const char* pszVariable : {"TOV_TRUSTED_KEYS", "TOV_SIGNED_PLUGINS"}) {
            const char* pszValue = std::getenv(pszVariable);
            strKey += std::string(" ") + pszVariable + "=" + (pszValue != nullptr ? pszValue : "");
        }
        pMemory.reset(new tvcProbeMemory(m_strStateFile, strKey));
    }
    // What the gate refuses, or finds to be no plug-in, is judged here without running anything:
    // a child would only read the same bytes, and a module whose build note does not fit must
    // not run its constructors anywhere.
    std::vector<std::size_t> vecQueue;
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
            if (pMemory == nullptr || !pMemory->Recall(Platform::AbsoluteFile(vecFiles[i]), result))
                vecQueue.push_back(i);
            result.strFile = vecFiles[i]; // as it was handed over, remembered or not
            continue;
        }
        result.eVerdict = verdict.eGate == Gate::kNotPlugin ? tvpNotPlugin : tvpRefused;
        result.strReason = std::move(verdict.strReason);
    }
    if (!vecQueue.empty()) {
        Platform::ChildLimits limits;
        limits.bContain = settings.bSandbox;
        limits.llMemoryBytes = m_llMemoryBytes;
        limits.lProcesses = m_lProcesses;
        tvcChildBatch batch(vecResults, GetHelper(), m_lTimeoutMs, strSettings, limits, std::move(vecTrust));
        batch.Run(vecQueue, static_cast<std::size_t>(std::max<std::int32_t>(1, GetParallel())));
    }
    if (pMemory != nullptr) {
        for (const std::size_t i : vecQueue)
            pMemory->Keep(Platform::AbsoluteFile(vecFiles[i]), vecResults[i]);
        pMemory->Save();
        m_strLastProblem = pMemory->Problem();
    }
    return vecResults;
}

} // namespace TOV
