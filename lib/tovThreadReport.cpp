// The per-thread report of the server's calls: its notes, and their lines under the debug switch.
#include "tovThreadReport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace TOV {

thread_local tvsThreadReport t_Report;

bool DebugSwitchOn()
{
    const char* pszValue = std::getenv("TOV_DEBUG_PLUGINS");
    return pszValue != nullptr && std::strcmp(pszValue, "1") == 0;
}

void Note(std::string strFile, tveVerdict eVerdict, std::string strReason, std::int32_t lIndex)
{
    if (DebugSwitchOn()) {
        std::fprintf(stderr, "tov: %s: %s%s%s\n", strFile.empty() ? "(no file)" : strFile.c_str(),
                     VerdictText(eVerdict), strReason.empty() ? "" : ": ", strReason.c_str());
    }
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
