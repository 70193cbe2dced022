// The per-thread report of the server's calls, and the lines that print its notes under the debug
// switch (Gate::DebugSwitchOn).
// Private to the library.
#ifndef TOV_TOVTHREADREPORT_H
#define TOV_TOVTHREADREPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tov/tvsPluginNote.h>

namespace TOV {

class tvcPluginServer;

// One entry-point call of a server in progress on a thread (tvcPluginServer.cpp): the calls
// of a thread form a list, innermost first, that starts in its report.
struct tvsCallFrame {
    const tvcPluginServer* pServer;
    tvsCallFrame* pOuter;
    bool bReleasesWait; // modules of pServer are released when this call returns
};

// The report of one thread: the notes of its outermost server call in progress or last made.
// Plain values only, so that reaching it costs no initialisation check and it needs no
// destructor at the thread's end (mingw-w64 runs those on thread storage it has already freed).
// Opening a report writes only the first three: the notes are emptied when the next one is
// written or they are read, and made on the first note the thread ever writes.
struct tvsThreadReport {
    const tvcPluginServer* pServer;
    std::int32_t lDepth;
    bool bStale;                        ///< the notes belong to an earlier call: they count as none
    std::vector<tvsPluginNote>* pNotes; ///< null until the thread's first note; released at its end
    tvsCallFrame* pInnermostCall;       ///< the entry-point calls in progress, innermost first
};

// Inline with its constant initialiser in sight, so that no caller checks for an initialisation.
inline thread_local tvsThreadReport t_Report{};

// Opens a new report when the call it guards is the thread's outermost server call; nested
// calls, also on other servers, add their notes to that one. Inline: every run passes here.
class tvcReportScope {
public:
    explicit tvcReportScope(const tvcPluginServer* pServer)
    {
        tvsThreadReport& report = t_Report;
        // Inside an entry-point call (a run keeps no depth of its own, only its frame) the
        // report of the call that made it goes on.
        if (report.lDepth++ == 0 && report.pInnermostCall == nullptr) {
            report.pServer = pServer;
            report.bStale = true;
        }
    }
    ~tvcReportScope() { --t_Report.lDepth; }

    tvcReportScope(const tvcReportScope&) = delete;
    tvcReportScope& operator=(const tvcReportScope&) = delete;
};

// The notes of the calling thread's report to write to, emptied first when they are an earlier
// call's; made on first use.
std::vector<tvsPluginNote>& WritableNotes();

// One debug line on standard error, "tov: FILE: WHAT[: REASON]", names and reasons escaped: a
// file name may hold a newline or a terminal's escape sequence, and must not forge or colour a
// line.
void DebugLine(const std::string& strFile, const char* pszWhat, const std::string& strReason);

// Adds a note to the calling thread's report (and prints it with the debug switch on).
void Note(std::string strFile, tveVerdict eVerdict, std::string strReason, std::int32_t lIndex = -1);

// Makes room for count more notes at once, so that a scan that notes every file grows the
// notes by no reallocation between two loads.
inline void ReserveNotes(std::size_t count)
{
    std::vector<tvsPluginNote>& vecNotes = WritableNotes();
    vecNotes.reserve(vecNotes.size() + count);
}

// How many notes the calling thread's report holds so far.
inline std::size_t NoteCount()
{
    const tvsThreadReport& report = t_Report;
    return report.bStale || report.pNotes == nullptr ? 0 : report.pNotes->size();
}

// The notes of the calling thread's latest report when pServer made it and it holds any, else null.
inline const std::vector<tvsPluginNote>* NotesOf(const tvcPluginServer* pServer)
{
    const tvsThreadReport& report = t_Report;
    return report.pServer == pServer && !report.bStale ? report.pNotes : nullptr;
}

// Forgets the calling thread's report when pServer made it and no call is open: the server is
// going, and a new one at its address must not find its notes.
void ForgetReport(const tvcPluginServer* pServer);

} // namespace TOV

#endif
