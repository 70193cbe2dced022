// The answer a probe's child sends its parent, written by the helper program and read by the
// library: one place for the format, its version and its bounds. Not part of the API.
//
// Format, version 1: UTF-8 lines ended by "\n", fields separated by one tab, every text field
// escaped ("\\" "\t" "\n" "\r" as backslash sequences), nothing else allowed:
//   tov-probe <TAB> 1                       first line, always
//   step <TAB> NAME                         before each step: loading, tovInitialize, tovGetInfo,
//                                           tovShutdown (the last one seen is where a child died)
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

#include <tov/tvcPluginInfo.h>

namespace TOV {
namespace Probe {

constexpr int kFormatVersion = 1;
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
    bool bComplete = false; // the end line came, and nothing after it
    std::string strError;   // why the bytes are not a valid answer; empty when they are
};
// Reads what a child wrote; never trusts it (any byte sequence gives an answer).
tvsAnswer ParseAnswer(const std::string& strBytes);

} // namespace Probe
} // namespace TOV

#endif
