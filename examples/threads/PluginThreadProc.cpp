// PluginThreadProc: the worker loop of the thread host.
#include "PluginThreadProc.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <tov/tvcPluginArgs.h>
#include <tov/tvcThreadLock.h>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "CThreadHostDlg.h"
#include "CThreadMessage.h"
#include "ThreadHostGlobals.h"

namespace {

void Pause(int nMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds));
}

// A low priority for the calling worker. Linux gives a thread of the normal policy no priority
// but its own nice value, which the thread library's priorities leave alone: the worker sets
// its own (nNice, 10 by default: well below the interface thread, yet not starved on a busy
// machine as at 19). Elsewhere QThread::LowestPriority, set at the start, is the lowest one.
void RunAtLowPriority(int nNice)
{
#if defined(__linux__)
    if (nNice > 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nNice);
#else
    static_cast<void>(nNice);
#endif
}

} // namespace

int PluginThreadProc(CThreadHostDlg* pDlg, int nThread, bool bInputEmpty)
{
    const CThreadHostDlg::tvsSettings& settings = pDlg->GetSettings();
    RunAtLowPriority(settings.nWorkerNice);
    const std::int32_t lPlugin = 0;
    char szCopy[kSharedTextSize] = {};
    TOV::tvcPluginArgs args;

    if (bInputEmpty) {
        CThreadMessage::Send(pDlg, WM_THREAD_ENDS, static_cast<std::uint32_t>(nThread),
                             "at once: the input is empty");
        --g_nThreads;
        return -1;
    }

    // How the worker ended, unless it was stopped: "at once: WHY" or "after N runs: WHY".
    std::string strEndReason;
    int nRuns = 0;

    while (g_bRunning) {
        TOV::tvcThreadLock lock(&g_PluginServer, false);
        // 128 means the lock's last owner died holding it; the lock is ours now all the same,
        // and trying again would take a second level that the pass never gives back.
        for (;;) {
            // The interface thread, when it waits for the lock, goes first.
            while (g_nInterfaceWaits > 0)
                Pause(settings.nLockRetryMs);
            const std::int32_t lResult = lock.TryLock();
            if (lResult == TOV::tvlAcquired || lResult == TOV::tvlAbandoned)
                break;
            Pause(settings.nLockRetryMs);
        }

        // The plug-in reads the copy and writes the shared text, so input and output never overlap.
        std::memcpy(szCopy, g_szShared, sizeof szCopy);
        args.SetArg(szCopy);
        args.SetArg(g_szShared);
        if (!g_PluginServer.RunPlugin(lPlugin, &args)) {
            // Still under the lock: the report is this thread's own, the count the server's.
            std::string strWhy = g_PluginServer.GetLastReason();
            if (strWhy.empty())
                strWhy = g_PluginServer.GetLoadedPlugins() == 0 ? "no plug-in is loaded"
                                                                : "the plug-in's run failed";
            strEndReason = (nRuns == 0 ? std::string("at once")
                                       : "after " + std::to_string(nRuns) + (nRuns == 1 ? " run" : " runs")) +
                           ": " + strWhy;
            break;
        }
        ++nRuns;
        std::memcpy(szCopy, g_szShared, sizeof szCopy);
        szCopy[sizeof szCopy - 1] = '\0';
        // Posted while the lock is held, so the results reach the dialog in the order of the runs.
        const std::uint32_t wParam = (static_cast<std::uint32_t>(nThread) & 0xFFFFu) << 16 |
                                     (static_cast<std::uint32_t>(lPlugin) & 0xFFFFu);
        CThreadMessage::Post(pDlg, WM_THREAD_RUNS, wParam, std::string(szCopy));
        lock.Unlock();
        args.Clear();
        Pause(settings.nPassPauseSpanMs > 0 ? std::rand() % settings.nPassPauseSpanMs : 0);
    }

    // Sent only after the lock is given back: the dialog takes that lock to format results.
    CThreadMessage::Send(pDlg, WM_THREAD_ENDS, static_cast<std::uint32_t>(nThread), std::move(strEndReason));
    --g_nThreads;
    return 0;
}
