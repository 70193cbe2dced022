// CConsoleHost's watch command: the folder's plug-ins follow its files, one printed line for each
// change, until Ctrl+C.
#include "CConsoleHost.h"

#include <tov/tovEscapedText.h>
#include <tov/tvcPluginWatcher.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

constexpr char kProgram[] = "ConsoleHost";

volatile std::sig_atomic_t g_iInterrupted = 0;

extern "C" void OnInterrupt(int)
{
    g_iInterrupted = 1;
}

// Catches Ctrl+C (and a polite kill) while it lives, so that the command ends by returning:
// the plug-ins are shut down on the way out instead of being cut off.
class CInterruptCatch {
public:
    CInterruptCatch()
    {
        g_iInterrupted = 0;
        m_pfnInt = std::signal(SIGINT, OnInterrupt);
        m_pfnTerm = std::signal(SIGTERM, OnInterrupt);
    }
    ~CInterruptCatch()
    {
        std::signal(SIGINT, m_pfnInt == SIG_ERR ? SIG_DFL : m_pfnInt);
        std::signal(SIGTERM, m_pfnTerm == SIG_ERR ? SIG_DFL : m_pfnTerm);
    }
    CInterruptCatch(const CInterruptCatch&) = delete;
    CInterruptCatch& operator=(const CInterruptCatch&) = delete;

private:
    void (*m_pfnInt)(int);
    void (*m_pfnTerm)(int);
};

// A TSV value: what would break the line written visibly, the backslash doubled (EscapedText).
std::string TsvValue(const std::string& str)
{
    return TOV::EscapedText(str);
}

std::string IndexText(std::int32_t lIndex)
{
    return lIndex >= 0 ? std::to_string(lIndex) : std::string("-");
}

} // namespace

int CConsoleHost::CommandWatch(const CConsoleOptions& options)
{
    const std::string strFolder = m_pathFolder.u8string();
    const CConsoleTable::eFormat eFormat = m_eFormat;
    // The heading comes with the first line or once the folder is watched, whichever is first:
    // a folder that cannot be watched gets the error alone.
    std::once_flag heading;
    auto writeHeading = [&] {
        std::call_once(heading, [&] {
            if (eFormat == CConsoleTable::kTable)
                std::fprintf(m_pResults, "%-7s  %-8s  %5s  %5s  %s\n", "Event", "Outcome", "Index", "Was",
                             "File, name and reason");
            else if (eFormat == CConsoleTable::kTsv)
                std::fprintf(m_pResults, "Event\tOutcome\tIndex\tRemoved index\tFile\tName\tReason\n");
            std::fflush(m_pResults);
        });
    };

    TOV::tvcPluginWatcher watcher(m_Server);
    watcher.SetPrivateCopies(!options.HasNoCopies());
    // Called with the server's lock held: the record read here is the one of this change.
    watcher.SetChangeCallback([&](const TOV::tvsWatchNote& note) {
        const std::string strName = note.lIndex >= 0 ? m_Server.GetPluginInfo(note.lIndex).GetName() : "";
        writeHeading();
        // What the plug-ins printed meanwhile (standard output, sent to standard error) first.
        std::fflush(stdout);
        const std::filesystem::path pathFile = std::filesystem::u8path(note.strFile);
        if (eFormat == CConsoleTable::kTable) {
            std::string strRest = TOV::EscapedText(pathFile.filename().u8string());
            if (!strName.empty())
                strRest += "  " + TOV::EscapedText(strName);
            if (!note.strReason.empty())
                strRest += "  " + TOV::EscapedText(note.strReason);
            // Was: the index the change took out of the server, where the old build was.
            std::fprintf(m_pResults, "%-7s  %-8s  %5s  %5s  %s\n", TOV::WatchEventText(note.eEvent),
                         TOV::WatchOutcomeText(note.eOutcome), IndexText(note.lIndex).c_str(),
                         IndexText(note.lRemovedIndex).c_str(), strRest.c_str());
        } else if (eFormat == CConsoleTable::kTsv) {
            std::fprintf(m_pResults, "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", TOV::WatchEventText(note.eEvent),
                         TOV::WatchOutcomeText(note.eOutcome), IndexText(note.lIndex).c_str(),
                         IndexText(note.lRemovedIndex).c_str(), TsvValue(note.strFile).c_str(),
                         TsvValue(strName).c_str(), TsvValue(note.strReason).c_str());
        } else {
            std::fprintf(m_pResults,
                         "{\"event\":\"%s\",\"outcome\":\"%s\",\"index\":%s,\"removedIndex\":%s,\"file\":%s,"
                         "\"name\":%s,\"reason\":%s}\n",
                         TOV::WatchEventText(note.eEvent), TOV::WatchOutcomeText(note.eOutcome),
                         note.lIndex >= 0 ? std::to_string(note.lIndex).c_str() : "null",
                         note.lRemovedIndex >= 0 ? std::to_string(note.lRemovedIndex).c_str() : "null",
                         JsonQuote(note.strFile).c_str(), JsonQuote(strName).c_str(),
                         JsonQuote(note.strReason).c_str());
        }
        // A line for each change as it happens, also through a pipe.
        std::fflush(m_pResults);
    });

    const CInterruptCatch interrupts;
    if (!watcher.Start(strFolder, m_strPattern, TOV::tvqOwnThread)) {
        std::fprintf(m_pMessages, "%s: %s\n", kProgram, TOV::EscapedText(watcher.GetLastReason()).c_str());
        return kExitNoPlugins;
    }
    writeHeading();
    std::fprintf(m_pMessages, "%s: watching %s; Ctrl+C ends\n", kProgram,
                 TOV::EscapedText(strFolder).c_str());
    std::fflush(m_pMessages);
    // A signal handler may only set a flag; looking at it a few times a second costs nothing.
    while (g_iInterrupted == 0 && watcher.IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watcher.Stop();
    int iExit = kExitOk;
    if (g_iInterrupted == 0) {
        std::fprintf(m_pMessages, "%s: %s\n", kProgram, TOV::EscapedText(watcher.GetLastReason()).c_str());
        iExit = kExitNoPlugins;
    }
    const std::int32_t lLoaded = m_Server.GetLoadedPlugins();
    std::fprintf(m_pMessages, "%s: stopped watching; shutting down %d plug-in%s\n", kProgram,
                 static_cast<int>(lLoaded), lLoaded == 1 ? "" : "s");
    m_Server.UnloadAllPlugins(nullptr);
    return iExit;
}
