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
struct tvsThreadReport {
    const tvcPluginServer* pServer = nullptr;
    std::int32_t lDepth = 0;
    std::vector<tvsPluginNote> vecNotes;
};

extern thread_local tvsThreadReport t_Report;

// Opens a new report when the call it guards is the thread's outermost server call; nested
// calls, also on other servers, add their notes to that one. Inline: every run passes here.
class tvcReportScope {
public:
    explicit tvcReportScope(const tvcPluginServer* pServer) : m_Report(t_Report)
    {
        if (m_Report.lDepth++ == 0) {
            m_Report.pServer = pServer;
            if (!m_Report.vecNotes.empty())
                m_Report.vecNotes.clear();
        }
    }
    ~tvcReportScope() { --m_Report.lDepth; }

    tvcReportScope(const tvcReportScope&) = delete;
    tvcReportScope& operator=(const tvcReportScope&) = delete;

private:
    tvsThreadReport& m_Report;
};

// true when TOV_DEBUG_PLUGINS is "1": every note is then also printed on standard error.
bool DebugSwitchOn();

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
    t_Report.vecNotes.reserve(t_Report.vecNotes.size() + count);
}

// How many notes the calling thread's report holds so far.
inline std::size_t NoteCount()
{
    return t_Report.vecNotes.size();
}

// The notes of the calling thread's latest report when pServer made it, else null.
inline const std::vector<tvsPluginNote>* NotesOf(const tvcPluginServer* pServer)
{
    return t_Report.pServer == pServer ? &t_Report.vecNotes : nullptr;
}

// Forgets the calling thread's report when pServer made it and no call is open: the server is
// going, and a new one at its address must not find its notes.
void ForgetReport(const tvcPluginServer* pServer);

} // namespace TOV

#endif
