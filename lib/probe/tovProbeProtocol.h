// The answer a probe's child sends its parent, written by the helper program and read by the
// library: one place for the format, its version and its bounds. Not part of the API.
//
// Two layers. The helper's stream to the library, on the channel the library named:
//   tov-probe <TAB> 2 <TAB> MODE            first line: MODE fork (a child per file, the helper
//                                           stays and takes the next request) or single (the
//                                           file is checked in the helper, which ends after it)
//   sandbox <TAB> TEXT                      what the sandbox lacks, empty when it is complete
//   file <TAB> INDEX                        the request INDEX is being checked
//   answer <TAB> LENGTH                     LENGTH bytes of that file's answer follow
//   ended <TAB> HOW <TAB> CODE <TAB> NAME <TAB> ENDED <TAB> HUNG <TAB> TOOMUCH
//                                           fork: how the file's child ended (exited or signal,
//                                           the code, the signal's name), how many processes it
//                                           left were ended, whether it was killed for its time
//                                           or its answer's size
// The helper's command line: kHelperSwitch, the version, SettingsText, optionally kTrustSwitch
// with the policy and the key paths, and the channel. It reads requests on its standard input:
// "probe <TAB> INDEX <TAB> HEXPATH"; the end of its input ends it. A forking helper sends the
// file, answer and ended lines of a file in one write when the file's child has ended, with the
// step that child reached (kept in memory they share) right after the answer's first line.
//
// A file's answer, format 2: UTF-8 lines ended by "\n", fields separated by one tab, every text
// field escaped ("\\" "\t" "\n" "\r" as backslash sequences), nothing else allowed:
//   tov-probe <TAB> 2                       first line, always
//   blocked <TAB> TEXT                      the sandbox refused a call: what the module tried
//                                           (anywhere after the first line)
//   step <TAB> NAME                         loading, tovInitialize, tovGetInfo, tovShutdown: the
//                                           step reached (the last one seen is where a child died)
//   verdict <TAB> N <TAB> REASON            the load's verdict: 0 loaded, 1 declined,
//                                           2 not a plug-in, 3 refused
//   record                                  a record follows (loaded or declined)
//   text <TAB> FIELD <TAB> VALUE            name vendor info description homepage email uuid
//   number <TAB> FIELD <TAB> DECIMAL        major minor build
//   flag <TAB> publicArgs <TAB> 0|1
//   arg <TAB> F <TAB> KEY <TAB> TEXT        a description of entry point F (0 tovInitialize,
//                                           1 tovRun, 2 tovShutdown) as the record keeps it
//   end                                     last line: the answer is complete
// The whole answer is at most kMaxAnswerBytes; anything else makes it unreadable.
#ifndef TOV_TOVPROBEPROTOCOL_H
#define TOV_TOVPROBEPROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tov/tvcPluginInfo.h>

namespace TOV {
namespace Probe {

constexpr int kFormatVersion = 2;
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
// The helper's first argument; it refuses to run without it.
constexpr char kHelperSwitch[] = "--tov-probe";
// Before the channel, when the probe was given a signature policy or keys of its own:
// kTrustSwitch, the policy's number (-1: the environment's), and the key paths joined by
// newlines, as hex (kNoKeys: the environment's).
constexpr char kTrustSwitch[] = "--trust";
constexpr char kNoKeys[] = "-";

// The steps a child reports, in their order.
constexpr const char* kSteps[] = {"loading", "tovInitialize", "tovGetInfo", "tovShutdown"};

std::string HeaderLine();
std::string StepLine(const char* pszStep);
std::string VerdictLine(int iVerdict, const std::string& strReason);
// "record" and every field of info.
std::string RecordLines(const tvcPluginInfo& info);
std::string EndLine();
// "blocked" and what the module tried ("tried to open a network socket").
std::string BlockedLine(const std::string& strWhat);

// A text as one tab-free, line-free field ("\\" "\t" "\n" "\r") and back; false for a
// field that no text gives.
std::string EscapeText(const std::string& str);
bool UnescapeText(const std::string& strField, std::string& str);

// The bytes of a text as lower-case hexadecimal figures and back: a path crosses the command
// line in plain ASCII, whatever it holds.
std::string HexFromBytes(const std::string& str);
bool BytesFromHex(const std::string& strHex, std::string& str);

// What a parent read from its child, as far as it could be read.
struct tvsAnswer {
    bool bHeader = false;    // the first line was a version-1 header
    std::string strLastStep; // the last step line, empty before any
    bool bVerdict = false;
    int iVerdict = -1;
    std::string strReason;
    bool bRecord = false;
    tvcPluginInfo info;
    std::vector<std::string> vecBlocked; // what the sandbox refused, each once, in their order
    bool bComplete = false; // the end line came, and nothing after it
    std::string strError;   // why the bytes are not a valid answer; empty when they are
};
// Reads what a child wrote; never trusts it (any byte sequence gives an answer).
tvsAnswer ParseAnswer(const std::string& strBytes);

// The limits and switches the library hands the helper, as one argument ("t=10000,m=...").
struct tvsSettings {
    std::int32_t lTimeoutMs = 10000;
    std::int64_t llMemoryBytes = 0; // address space a file's child may add; 0: no limit
    std::int32_t lCpuSeconds = 0;   // 0: no limit
    std::int32_t lOpenFiles = 0;    // 0: no limit
    std::int32_t lProcesses = 0;    // processes a child may add to the user's; 0: no limit
    bool bSandbox = true;
};
std::string SettingsText(const tvsSettings& settings);
bool ParseSettings(const std::string& strText, tvsSettings& settings);

// The lines of the helper's stream, one at a time as bytes arrive.
struct tvsStreamEvent {
    enum eKind { kNone, kHeader, kSandbox, kFile, kAnswer, kEnded, kBroken } eKind = kNone;
    bool bFork = false;      // kHeader: the helper forks a child per file
    std::string strText;     // kSandbox: what it lacks; kAnswer: the bytes; kBroken: why
    std::size_t uIndex = 0;  // kFile
    bool bSignal = false;    // kEnded: ended by a signal, else exited
    std::int64_t llCode = 0; // kEnded: the exit code or the signal's number
    std::string strName;     // kEnded: the signal's name
    std::int64_t llEnded = 0;
    bool bHung = false;
    bool bTooMuch = false;
};
// Takes the next event from the front of strBuffer; kNone when it is not all there yet.
// Anything that is not the stream's format is kBroken, and the stream is no longer read.
tvsStreamEvent NextStreamEvent(std::string& strBuffer);

// The request for one file.
std::string RequestLine(std::size_t uIndex, const std::string& strFile);
// false for anything but a request line (without its "\n").
bool ParseRequest(const std::string& strLine, std::size_t& uIndex, std::string& strFile);

} // namespace Probe
} // namespace TOV

#endif
