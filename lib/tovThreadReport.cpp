// The per-thread report of the server's calls: its notes, and their lines under the debug switch.
#include "tovThreadReport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <tov/tovEscapedText.h>

namespace TOV {

thread_local tvsThreadReport t_Report;

bool DebugSwitchOn()
{
    const char* pszValue = std::getenv("TOV_DEBUG_PLUGINS");
    return pszValue != nullptr && std::strcmp(pszValue, "1") == 0;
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
    if (DebugSwitchOn())
        DebugLine(strFile, VerdictText(eVerdict), strReason);
    t_Report.vecNotes.push_back(tvsPluginNote{std::move(strFile), eVerdict, std::move(strReason), lIndex});
}

void ForgetReport(const tvcPluginServer* pServer)
{
    if (t_Report.pServer == pServer && t_Report.lDepth == 0) {
        t_Report.pServer = nullptr;
        t_Report.vecNotes.clear();
    }
}

} // namespace TOV
