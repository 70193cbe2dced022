// The load gate: the one place that decides whether a file may be given to the loader. It applies
// the inspection of the file's bytes, the place rule and the build-note rule in one order and
// gives one answer with one reason; the server's loads and scans, DescribePlugin(s), the probe
// and its helper, the journal and the watcher all ask it, and none of them inspects a file
// itself. It owns the switches that the environment sets, too. Private to the library.
#ifndef TOV_TOVLOADGATE_H
#define TOV_TOVLOADGATE_H

#include <string>
#include <vector>

#include "platform/tovPlatform.h"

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
    Platform::ModuleInspection inspected;

    bool MayLoad() const { return eGate == kMayLoad; }
};

// Examines strFile, a path with a directory part (Platform::PathForLoading gives one), in this
// order: the inspection of its bytes (through pWindow when a scan holds its folder open, else
// on its own), the place rule (bStrict: the strict one), the build note. A module that passes
// all three but exports no tovInitialize is kNotPlugin. Reads the file, never maps or runs it.
tvsVerdict Examine(const std::string& strFile, bool bStrict, Platform::InspectionWindow* pWindow = nullptr);

// The files of a folder that every scan considers: strDirectory resolved once (a relative one
// from the current directory), the names that match strPattern (empty: "*" and the module
// suffix) in ascending byte order. A folder that cannot be entered has no names and the reason
// (Reason::FolderNotEntered).
struct tvsCandidates {
    std::string strFolder; // absolute; empty when the folder cannot be entered
    std::vector<std::string> vecNames;
    std::string strReason;
};
// With the debug switch on it says which folder and pattern it scanned and how many files match,
// and, when none does, why (DebugScan).
tvsCandidates ListCandidates(const std::string& strDirectory, const std::string& strPattern);
// The debug line of a scan of candidates.strFolder for strPattern.
void DebugScan(const tvsCandidates& candidates, const std::string& strPattern);
// The pattern a scan uses for strPattern: "*" and the module suffix when it is empty.
std::string PatternOrDefault(const std::string& strPattern);

// TOV_STRICT_PLUGINS=1: every server, description and probe applies the strict place rule.
bool StrictSwitchOn();
// TOV_DEBUG_PLUGINS=1: every note is also printed on standard error.
bool DebugSwitchOn();

} // namespace Gate
} // namespace TOV

#endif
