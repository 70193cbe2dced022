// tovProbe: the helper program a probe starts in a child process to load one module with a
// server of its own and send back what happened, step by step, through its answer channel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tov/tvcPluginServer.h>

#include "platform/tovPlatform.h"
#include "platform/tovPlatformProcess.h"
#include "probe/tovProbeProtocol.h"
#include "tovLoadGate.h"
#include "tvcServerAccess.h"

namespace {

// Exit codes the library knows: the answer could not be written, the command line was wrong.
constexpr int kExitChannelLost = 120;
constexpr int kExitUsage = 121;

void* g_hChannel = nullptr;

void Send(const std::string& strLine)
{
    // Nothing else to do without a channel: the parent judges from the exit code.
    if (!TOV::Platform::ResultChannelWrite(g_hChannel, strLine.data(), strLine.size()))
        std::_Exit(kExitChannelLost);
}

// The load's verdict number (tveVerdict) for a LoadPlugin result and its notes: a tovInitialize
// that threw is recorded as declined, and its note says it failed.
int VerdictOf(std::int32_t lResult, const std::vector<TOV::tvsPluginNote>& vecNotes)
{
    switch (lResult) {
    case TOV::tvrReady:
        return TOV::tvvLoaded;
    case TOV::tvrDeclined:
        for (const TOV::tvsPluginNote& note : vecNotes) {
            if (note.eVerdict == TOV::tvvFailed)
                return TOV::tvvFailed;
        }
        return TOV::tvvDeclined;
    case TOV::tvrNotPlugin:
        return TOV::tvvNotPlugin;
    default:
        return TOV::tvvRefused;
    }
}

// The reasons of the notes that explain something, joined.
void AddReasons(const std::vector<TOV::tvsPluginNote>& vecNotes, std::string& strReason)
{
    for (const TOV::tvsPluginNote& note : vecNotes) {
        if (note.strReason.empty())
            continue;
        if (!strReason.empty())
            strReason += "; ";
        strReason += note.strReason;
    }
}

// Ends the answer with the verdict (and the record) and leaves at once: whatever the module
// registered to run at exit is gone with it.
[[noreturn]] void Finish(int iVerdict, const std::string& strReason, const TOV::tvcPluginInfo* pInfo)
{
    std::string strTail = TOV::Probe::VerdictLine(iVerdict, strReason);
    if (pInfo != nullptr)
        strTail += TOV::Probe::RecordLines(*pInfo);
    strTail += TOV::Probe::EndLine();
    Send(strTail);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace TOV;
    std::string strFile;
    // The probe's own signature policy and keys, when it was given them.
    std::int32_t lPolicy = -1;
    bool bKeys = false;
    std::string strKeys;
    const bool bTrust = argc == 8 && std::strcmp(argv[4], Probe::kTrustSwitch) == 0;
    if (bTrust) {
        lPolicy = std::atoi(argv[5]);
        bKeys = std::strcmp(argv[6], Probe::kNoKeys) != 0 && Probe::BytesFromHex(argv[6], strKeys);
    }
    if ((argc != 5 && !bTrust) || std::strcmp(argv[1], Probe::kHelperSwitch) != 0 ||
        std::strcmp(argv[2], std::to_string(Probe::kFormatVersion).c_str()) != 0 ||
        !Probe::BytesFromHex(argv[3], strFile) ||
        (g_hChannel = Platform::ResultChannelOpen(argv[argc - 1])) == nullptr) {
        std::fprintf(stderr, "tovProbe: the tov library starts this program to check one plug-in module in a "
                             "process of its own; it is not meant to be run by hand\n");
        return kExitUsage;
    }
    Platform::PrepareProbeProcess();
    Send(Probe::HeaderLine());

    // The gate a server asks, then the module loaded once more by hand, so that its own start-up
    // code (constructors, DllMain) runs in a step of its own.
    Send(Probe::StepLine("loading"));
    tvcPluginServer server;
    if (lPolicy >= 0)
        server.SetSignaturePolicy(static_cast<tveSignaturePolicy>(lPolicy));
    if (bKeys) {
        std::vector<std::string> vecPaths(1);
        for (const char c : strKeys) {
            if (c == '\n')
                vecPaths.emplace_back();
            else
                vecPaths.back() += c;
        }
        server.SetTrustedKeys(vecPaths);
    }
    const Sign::tvsTrust trust = tvcServerAccess::Trust(server);
    const Gate::tvsVerdict verdict = Gate::Examine(strFile, false, nullptr, &trust);
    if (!verdict.MayLoad())
        Finish(verdict.eGate == Gate::kNotPlugin ? tvvNotPlugin : tvvRefused, verdict.strReason, nullptr);
    std::string strReason;
    void* hHeld = Platform::ModuleLoad(strFile, verdict.inspected, strReason);
    if (hHeld == nullptr)
        Finish(tvvRefused, strReason, nullptr);

    Send(Probe::StepLine("tovInitialize"));
    const std::int32_t lResult = server.LoadPlugin(strFile, nullptr);
    const int iVerdict = VerdictOf(lResult, server.GetLastReport());
    strReason = iVerdict == tvvRefused ? server.GetLastReason() : std::string();
    if (iVerdict != tvvRefused)
        AddReasons(server.GetLastReport(), strReason);
    Platform::ModuleRelease(hHeld); // the server holds its own reference now
    if (iVerdict != tvvLoaded && iVerdict != tvvDeclined && iVerdict != tvvFailed) {
        server.UnloadAllPlugins(nullptr);
        Finish(iVerdict, strReason, nullptr);
    }

    Send(Probe::StepLine("tovGetInfo"));
    const tvcPluginInfo info = server.GetPluginInfo(0);
    AddReasons(server.GetLastReport(), strReason);

    Send(Probe::StepLine("tovShutdown"));
    server.UnloadPlugin(0, nullptr);
    AddReasons(server.GetLastReport(), strReason);
    Finish(iVerdict, strReason, &info);
}
