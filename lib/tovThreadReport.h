// The per-thread report of the server's calls and the debug switch that prints its notes.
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

// The report of one thread: the notes of its outermost server call in progress or last made.
// Which server made it and how deep its calls are nested are plain values, so that a call that
// writes nothing (a run that does not throw) touches neither the notes nor anything that must
// be constructed first; the notes are emptied when the next note is written or they are read.
struct tvsThreadReport {
    const tvcPluginServer* pServer;
    std::int32_t lDepth;
    bool bStale; ///< the notes belong to an earlier call and count as empty
};

extern thread_local tvsThreadReport t_Report;
extern thread_local std::vector<tvsPluginNote> t_vecNotes;

// Opens a new report when the call it guards is the thread's outermost server call; nested
// calls, also on other servers, add their notes to that one. Inline: every run passes here.
class tvcReportScope {
public:
    explicit tvcReportScope(const tvcPluginServer* pServer)
    {
        tvsThreadReport& report = t_Report;
        if (report.lDepth++ == 0) {
            report.pServer = pServer;
            report.bStale = true;
        }
    }
    ~tvcReportScope() { --t_Report.lDepth; }

    tvcReportScope(const tvcReportScope&) = delete;
    tvcReportScope& operator=(const tvcReportScope&) = delete;
};

// true when TOV_DEBUG_PLUGINS is "1": every note is then also printed on standard error.
bool DebugSwitchOn();

// One debug line on standard error, "tov: FILE: WHAT[: REASON]", names and reasons escaped: a
// file name may hold a newline or a terminal's escape sequence, and must not forge or colour a
// line.
void DebugLine(const std::string& strFile, const char* pszWhat, const std::string& strReason);

// Adds a note to the calling thread's report (and prints it with the debug switch on).
void Note(std::string strFile, tveVerdict eVerdict, std::string strReason, std::int32_t lIndex = -1);

// The notes of the calling thread's report, emptied first when they belong to an earlier call.
inline std::vector<tvsPluginNote>& CurrentNotes()
{
    if (t_Report.bStale) {
        t_Report.bStale = false;
        t_vecNotes.clear();
    }
    return t_vecNotes;
}

// How many notes the calling thread's report holds so far.
inline std::size_t NoteCount()
{
    return CurrentNotes().size();
}

// The notes of the calling thread's latest report when pServer made it, else null.
inline const std::vector<tvsPluginNote>* NotesOf(const tvcPluginServer* pServer)
{
    return t_Report.pServer == pServer ? &CurrentNotes() : nullptr;
}

// Forgets the calling thread's report when pServer made it and no call is open: the server is
// going, and a new one at its address must not find its notes.
void ForgetReport(const tvcPluginServer* pServer);

} // namespace TOV

#endif
