// The probe helper's service on Windows: no fork, so the one requested file is checked in the
// helper itself, which ends after it. Its containment (restricted token at low integrity, a job
// with limits) is set up by the library when it starts the helper.
#include "../tovProbeHelper.h"

#include <windows.h>

#include <cstdint>

#include "../tovPlatformProcess.h"

namespace TOV {
namespace Platform {

namespace {

void* g_hChannel = nullptr;

} // namespace

int ProbeServe(void* hChannel, const Probe::tvsSettings& settings, tvfProbeOne pfnProbe)
{
    (void)settings; // the library's job object holds the limits
    g_hChannel = hChannel;
    const HANDLE hRequests = GetStdHandle(STD_INPUT_HANDLE);
    std::string strLine;
    char c = 0;
    DWORD nRead = 0;
    while (strLine.size() < (1u << 20) && ReadFile(hRequests, &c, 1, &nRead, nullptr) && nRead == 1 && c != '\n')
        strLine += c;
    std::size_t uIndex = 0;
    std::string strFile;
    if (c != '\n' || !Probe::ParseRequest(strLine, uIndex, strFile))
        return strLine.empty() ? 0 : 121;
    const std::string strHead = "tov-probe\t" + std::to_string(Probe::kFormatVersion) + "\tsingle\nsandbox\t\nfile\t" +
                                std::to_string(uIndex) + "\n";
    if (!ResultChannelWrite(hChannel, strHead.data(), strHead.size()) || !ProbeAnswerWrite(Probe::HeaderLine()))
        return 120;
    pfnProbe(strFile);
    return 0;
}

bool ProbeAnswerWrite(const std::string& strBytes)
{
    const std::string strPiece = "answer\t" + std::to_string(strBytes.size()) + "\n" + strBytes;
    return ResultChannelWrite(g_hChannel, strPiece.data(), strPiece.size());
}

void ProbeStep(const char* pszStep)
{
    // The helper itself may die in the next step: the line goes out now.
    if (!ProbeAnswerWrite(Probe::StepLine(pszStep)))
        ExitProcess(120);
}

} // namespace Platform
} // namespace TOV
