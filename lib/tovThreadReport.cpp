// The per-thread report of the server's calls: its notes, and their lines under the debug switch.
#include "tovThreadReport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <tov/tovEscapedText.h>

#include "platform/tovPlatform.h"
#include "tovLoadGate.h"

namespace TOV {

namespace {

// Each thread's notes collect in one heap vector, reached through the plain pointer in t_Report.
// Note prints under the debug switch and then appends through WritableNotes, which makes the
// vector on first use or empties a stale one. ForgetReport only marks the notes stale, so the
// vector stays for reuse until this function deletes it at the thread's end.
void ReleaseNotes(void* pNotes)
{
    delete static_cast<std::vector<tvsPluginNote>*>(pNotes);
}

} // namespace

std::vector<tvsPluginNote>& WritableNotes()
{
    tvsThreadReport& report = t_Report;
    if (report.pNotes == nullptr) {
        report.pNotes = new std::vector<tvsPluginNote>();
        Platform::ReleaseAtThreadEnd(report.pNotes, ReleaseNotes);
    } else if (report.bStale) {
        report.pNotes->clear();
    }
    report.bStale = false;
    return *report.pNotes;
}

void DebugLine(const std::string& strFile, const char* pszWhat, const std::string& strReason)
{
    const std::string strLine =
        "tov: " + (strFile.empty() ? std::string("(no file)") : EscapedText(strFile)) + ": " + pszWhat +
        (strReason.empty() ? "" : ": " + EscapedText(strReason)) + "\n";
    std::fputs(strLine.c_str(), stderr);
}

void Note(std::string strFile, tveVerdict eVerdict, std::string strReason, std::int32_t lIndex)
{
    // Printing comes first, because the push_back below moves both strings away.
    if (Gate::DebugSwitchOn())
        DebugLine(strFile, VerdictText(eVerdict), strReason);
    WritableNotes().push_back(tvsPluginNote{std::move(strFile), eVerdict, std::move(strReason), lIndex});
}

void ForgetReport(const tvcPluginServer* pServer)
{
    // A depth of 0 does not prove that no call is open: a run adds only its frame, so
    // pInnermostCall must be null too.
    if (t_Report.pServer == pServer && t_Report.lDepth == 0 && t_Report.pInnermostCall == nullptr) {
        t_Report.pServer = nullptr;
        t_Report.bStale = true;
    }
}

} // namespace TOV
