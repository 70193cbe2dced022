// The load gate: the one place that decides whether a file may be given to the loader. It applies
// the inspection of the file's bytes, the place rule, the build-note rule and the signature rule
// in one order and
// gives one answer with one reason; the server's loads and scans, DescribePlugin(s), the probe
// and its helper, the journal and the watcher all ask it, and none of them inspects a file
// itself. It owns the switches that the environment sets, too. Private to the library.
#ifndef TOV_TOVLOADGATE_H
#define TOV_TOVLOADGATE_H

#include <string>
#include <vector>

#include "platform/tovPlatform.h"
#include "sign/tovSignatureCheck.h"

namespace TOV {
namespace Gate {

// What the gate made of one file.
enum eAnswer {
    kRefused,   // must not be loaded; the reason says why
    kNotPlugin, // a well-formed module from a trusted place that exports no tovInitialize
    kMayLoad    // may be given to the loader
};

// The gate's answer for one file. Move-only: it keeps the inspected file open, so that loading
// can compare what the loader mapped with this very file.
struct tvsVerdict {
    eAnswer eGate = kRefused;
    // kRefused, kNotPlugin: why. kMayLoad: what a report adds (no build note), else empty.
    std::string strReason;
    // Who signed the file, when the signature rule checked it and found a trusted key's valid
    // signature ("NAME (sha256:16 hex digits)", NAME the key file's name without its ending);
    // empty when the policy is off, or the file is unsigned or not trusted. Every feature that
    // shows a signer reads it here (descriptions: tvsPluginDescription::strSigner).
    std::string strSigner;
    Platform::ModuleInspection inspected;

    bool MayLoad() const { return eGate == kMayLoad; }
};

// Examines strFile, a path with a directory part (Platform::PathForLoading gives one), in this
// order: the inspection of its bytes (through pWindow when a scan holds its folder open, else
// on its own), the place rule (bStrict: the strict one), the build note, then what the file
// shows of its run times against its note and this process (FactsFitHost), the signature
// (pTrust; null: the environment's, Sign::TrustFor). A module that passes them all but exports
// no tovInitialize is kNotPlugin. bStaticRunTimes (or the switch below) admits a plug-in that
// carries its own C++ run time or unwinder. Reads the file, never maps or runs it.
//
// The signature rule: with the policy off nothing is read. Otherwise the block at the file's
// end is read through the inspection's open file and verified with the key it names (a file
// verified before in this process, unchanged, is not read again); require refuses a file that
// is not signed by a trusted key or changed since, warn lets it through with what it found as
// the remark. Either way a file it let through is compared again once the loader mapped it
// (ModuleInspection::bCompareState).
tvsVerdict Examine(const std::string& strFile, bool bStrict, Platform::InspectionWindow* pWindow = nullptr,
                   const Sign::tvsTrust* pTrust = nullptr, bool bStaticRunTimes = false);

// The files of a folder that every scan considers: strDirectory resolved once (a relative one
// from the current directory), the names that match strPattern (empty: "*" and the module
// suffix) in ascending byte order. A folder that cannot be entered has no names and the reason
// (Reason::FolderNotEntered).
struct tvsCandidates {
    std::string strFolder; // absolute; empty when the folder cannot be entered
    std::vector<std::string> vecNames;
    std::string strReason;
};
// A folder named by a way through a symbolic link that others could point elsewhere is refused
// like one that cannot be entered (by the place rule, strict with bStrict or the switch).
tvsCandidates ListCandidates(const std::string& strDirectory, const std::string& strPattern,
                             bool bStrict = false);
// Checks the signatures of the candidates ahead of their loading, on a few threads, when trust
// asks for signatures and the folder is large enough to gain by it: each check is remembered
// (Sign::CheckSignature), so that the gate, asked about each file in turn, finds it so and
// hashes nothing. Decides nothing itself; reads the files, never maps them; every thread has
// ended on return.
void CheckSignaturesAhead(const tvsCandidates& candidates, const Sign::tvsTrust& trust);
// The pattern a scan uses for strPattern: "*" and the module suffix when it is empty.
std::string PatternOrDefault(const std::string& strPattern);

// TOV_STRICT_PLUGINS=1: every server, description and probe applies the strict place rule.
bool StrictSwitchOn();
// TOV_DEBUG_PLUGINS=1: every note is also printed on standard error.
bool DebugSwitchOn();
// TOV_STATIC_RUNTIMES=1: every server, description and probe admits plug-ins that carry their
// own C++ run time or unwinder.
bool StaticRunTimesSwitchOn();

// The switches read once for a scan of the calling thread: while the outermost of these lives,
// StrictSwitchOn, DebugSwitchOn and StaticRunTimesSwitchOn answer what the environment said
// when it was made, so that a scan's files cost no reading of the environment each (and all of
// them see the same switches). Another thread, and this one afterwards, reads the environment
// again.
class tvcSwitchesOfScan {
public:
    tvcSwitchesOfScan();
    ~tvcSwitchesOfScan();
    tvcSwitchesOfScan(const tvcSwitchesOfScan&) = delete;
    tvcSwitchesOfScan& operator=(const tvcSwitchesOfScan&) = delete;

private:
    const bool m_bOutermost;
};

} // namespace Gate
} // namespace TOV

#endif
