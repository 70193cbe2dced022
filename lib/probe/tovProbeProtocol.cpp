// The probe's answer format: writing it in the helper, reading it back in the library.
#include "probe/tovProbeProtocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace TOV {
namespace Probe {

namespace {

// Makes any text fit one field of one line. The backslash is doubled so the mapping can be
// reversed: a real tab becomes the two characters \t, while a text that already holds those two
// characters becomes \\t. Other bytes pass unchanged.
std::string Escape(const std::string& str)
{
    std::string strOut;
    strOut.reserve(str.size());
    for (const char c : str) {
        switch (c) {
        case '\\':
            strOut += "\\\\";
            break;
        case '\t':
            strOut += "\\t";
            break;
        case '\n':
            strOut += "\\n";
            break;
        case '\r':
            strOut += "\\r";
            break;
        default:
            strOut += c;
        }
    }
    return strOut;
}

// Strict reverse of Escape. strOut is cleared first and filled while reading, so after false it
// holds the part decoded before the bad sequence and must not be used.
bool Unescape(const std::string& str, std::string& strOut)
{
    strOut.clear();
    for (std::size_t i = 0; i < str.size(); ++i) {
        if (str[i] != '\\') {
            strOut += str[i];
            continue;
        }
        // Steps onto the character after the backslash; the loop's own ++i then moves past the
        // pair. A backslash as the last character has no partner, and the test keeps str[i] from
        // being read beyond the text.
        if (++i == str.size())
            return false;
        switch (str[i]) {
        case '\\':
            strOut += '\\';
            break;
        case 't':
            strOut += '\t';
            break;
        case 'n':
            strOut += '\n';
            break;
        case 'r':
            strOut += '\r';
            break;
        // Escape writes just the four sequences above, so another letter after a backslash means
        // the field did not come from it.
        default:
            return false;
        }
    }
    return true;
}

// Cuts at each tab and keeps empty fields, so callers can check the exact field count. An empty
// line gives one empty field, which is why callers may read vecFields[0] without a test.
std::vector<std::string> SplitTabs(const std::string& strLine)
{
    std::vector<std::string> vecFields;
    std::size_t uStart = 0;
    for (;;) {
        const std::size_t uTab = strLine.find('\t', uStart);
        // For "step<TAB>loading" the first pass finds the tab at 4 and takes 4 characters; uStart
        // becomes 5, the next find gives npos and the rest, "loading", is the last field.
        vecFields.push_back(
            strLine.substr(uStart, uTab == std::string::npos ? std::string::npos : uTab - uStart));
        if (uTab == std::string::npos)
            return vecFields;
        uStart = uTab + 1;
    }
}

// A decimal number in the range of a signed 32-bit value, nothing else.
bool ParseInt32(const std::string& str, std::int32_t& lValue)
{
    // The longest valid text is "-2147483648", 11 characters. The bound also keeps the value far
    // inside long long, so strtoll cannot overflow before the range is tested.
    if (str.empty() || str.size() > 11)
        return false;
    char* pszEnd = nullptr;
    const long long llValue = std::strtoll(str.c_str(), &pszEnd, 10);
    // strtoll itself would accept a leading blank or plus sign, so the first character is checked
    // as well. For a lone "-" nothing is converted, pszEnd stays on the sign and the text is
    // refused.
    if (*pszEnd != '\0' || llValue < INT32_MIN || llValue > INT32_MAX || std::strchr("+ ", str[0]) != nullptr)
        return false;
    lValue = static_cast<std::int32_t>(llValue);
    return true;
}

} // namespace

// Reaches the fields of a record: a copy of the plug-in's record on the writing side, the
// record being rebuilt on the reading side.
class tvcProbeRecord : public tvcPluginInfo {
public:
    tvcProbeRecord() = default;
    explicit tvcProbeRecord(const tvcPluginInfo& info) : tvcPluginInfo(info) {}

    // Writes the whole record as lines that TakeRecordLine can take back. Texts and argument
    // descriptions are escaped because a plug-in may put tabs or line ends in them; the numbers
    // and the flag cannot hold any.
    std::string Lines() const
    {
        std::string strLines = "record\n";
        // These names are the wire names. They must stay the same as those in Text(), or the
        // reader refuses the line and with it the whole answer.
        const std::pair<const char*, const std::string*> aTexts[] = {
            {"name", &m_strName},         {"vendor", &m_strVendor},
            {"info", &m_strInfo},         {"description", &m_strDescription},
            {"homepage", &m_strHomepage}, {"email", &m_strEmail},
            {"uuid", &m_strUUID}};
        for (const auto& text : aTexts)
            strLines += std::string("text\t") + text.first + "\t" + Escape(*text.second) + "\n";
        strLines += "number\tmajor\t" + std::to_string(m_lMajorVersion) + "\n";
        strLines += "number\tminor\t" + std::to_string(m_lMinorVersion) + "\n";
        strLines += "number\tbuild\t" + std::to_string(m_lBuildVersion) + "\n";
        strLines += std::string("flag\tpublicArgs\t") + (m_bHasPublicArgs ? "1" : "0") + "\n";
        // The position in this array is the function number written in each arg line: 0
        // initialize, 1 run, 2 shutdown. Args() must map the same numbers back. An empty map
        // writes no line.
        const tvtArgMap* apMaps[3] = {&m_mapArgsInitialize, &m_mapArgsRun, &m_mapArgsShutdown};
        for (int f = 0; f < 3; ++f) {
            for (const auto& entry : *apMaps[f])
                strLines += "arg\t" + std::to_string(f) + "\t" + std::to_string(entry.first) + "\t" +
                            Escape(entry.second) + "\n";
        }
        return strLines;
    }

    // Finds the member behind a wire name, so that the reader can decode straight into it. The
    // pointer is into this record and valid only as long as the record is; null means the name is
    // not known.
    std::string* Text(const std::string& strField)
    {
        const std::pair<const char*, std::string*> aTexts[] = {
            {"name", &m_strName},         {"vendor", &m_strVendor},
            {"info", &m_strInfo},         {"description", &m_strDescription},
            {"homepage", &m_strHomepage}, {"email", &m_strEmail},
            {"uuid", &m_strUUID}};
        for (const auto& text : aTexts) {
            if (strField == text.first)
                return text.second;
        }
        return nullptr;
    }
    std::int32_t* Number(const std::string& strField)
    {
        if (strField == "major")
            return &m_lMajorVersion;
        if (strField == "minor")
            return &m_lMinorVersion;
        if (strField == "build")
            return &m_lBuildVersion;
        return nullptr;
    }
    void SetPublicArgs(bool bPublic) { m_bHasPublicArgs = bPublic; }
    // Takes a number read from the child, so a value outside 0 to 2 must end in null rather than
    // in a wrong map.
    tvtArgMap* Args(int iFunction)
    {
        switch (iFunction) {
        case 0:
            return &m_mapArgsInitialize;
        case 1:
            return &m_mapArgsRun;
        case 2:
            return &m_mapArgsShutdown;
        default:
            return nullptr;
        }
    }
};

// Gives code outside this source the same escaping that the line writers here use.
std::string EscapeText(const std::string& str)
{
    return Escape(str);
}

bool UnescapeText(const std::string& strField, std::string& str)
{
    return Unescape(strField, str);
}

// Gives "tov-probe<TAB>1" and a line end for version 1. ParseAnswer compares the first line with
// this very string, so writer and reader change together when kFormatVersion does.
std::string HeaderLine()
{
    return "tov-probe\t" + std::to_string(kFormatVersion) + "\n";
}

// The step name goes out unescaped and must be one of kSteps, since TakeLine refuses other names.
std::string StepLine(const char* pszStep)
{
    return std::string("step\t") + pszStep + "\n";
}

// The reader takes verdicts from 0 to 4 and only one per answer. The reason may be free text,
// since it is escaped here.
std::string VerdictLine(int iVerdict, const std::string& strReason)
{
    return "verdict\t" + std::to_string(iVerdict) + "\t" + Escape(strReason) + "\n";
}

// Works on a copy of info, because the fields are reached through tvcProbeRecord and not through
// tvcPluginInfo itself.
std::string RecordLines(const tvcPluginInfo& info)
{
    return tvcProbeRecord(info).Lines();
}

std::string EndLine()
{
    return "end\n";
}

// strWhat must not be empty: the reader refuses a blocked line that names nothing.
std::string BlockedLine(const std::string& strWhat)
{
    return "blocked\t" + Escape(strWhat) + "\n";
}

// Each byte gives two figures, high half first: "/a" becomes "2f61". The result holds no tab, line
// end or blank, so a path fits into an argument or a request field.
std::string HexFromBytes(const std::string& str)
{
    static const char s_aszDigits[] = "0123456789abcdef";
    std::string strHex;
    strHex.reserve(str.size() * 2);
    for (const char c : str) {
        // char may be signed. Without the cast a byte such as 0xC3 could be negative and index
        // before the digits; as unsigned it is 195, giving 12 and 3, so "c3".
        const auto u = static_cast<unsigned char>(c);
        strHex += s_aszDigits[u >> 4];
        strHex += s_aszDigits[u & 15];
    }
    return strHex;
}

// Accepts just what HexFromBytes writes: an even number of figures, lower case only. Empty input
// is valid and gives an empty text. After false, str may hold the bytes decoded so far.
bool BytesFromHex(const std::string& strHex, std::string& str)
{
    str.clear();
    if (strHex.size() % 2 != 0)
        return false;
    // Value of one figure, or -1 for a character that is none: '7' gives 7, 'c' gives 2 + 10 = 12,
    // 'C' gives -1.
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < strHex.size(); i += 2) {
        const int iHigh = value(strHex[i]);
        const int iLow = value(strHex[i + 1]);
        if (iHigh < 0 || iLow < 0)
            return false;
        str += static_cast<char>(iHigh * 16 + iLow);
    }
    return true;
}

namespace {

// Takes one line of the record into record; null, or what is wrong with the line.
const char* TakeRecordLine(const std::vector<std::string>& vecFields, tvcProbeRecord& record)
{
    const std::string& strKey = vecFields[0];
    // A known key with the wrong number of fields passes all the branches and ends as "is not
    // understood". A text or number that comes twice is not an error: the later line overwrites
    // the earlier one.
    if (strKey == "text" && vecFields.size() == 3) {
        std::string* pText = record.Text(vecFields[1]);
        return pText == nullptr || !Unescape(vecFields[2], *pText) ? "is not a text of the record" : nullptr;
    }
    if (strKey == "number" && vecFields.size() == 3) {
        std::int32_t* pNumber = record.Number(vecFields[1]);
        return pNumber == nullptr || !ParseInt32(vecFields[2], *pNumber) ? "is not a number of the record"
                                                                         : nullptr;
    }
    if (strKey == "flag" && vecFields.size() == 3) {
        if (vecFields[1] != "publicArgs" || (vecFields[2] != "0" && vecFields[2] != "1"))
            return "is not a flag of the record";
        record.SetPublicArgs(vecFields[2] == "1");
        return nullptr;
    }
    if (strKey == "arg" && vecFields.size() == 4) {
        std::int32_t lFunction = -1;
        std::int32_t lKey = -1;
        std::string strText;
        tvcPluginInfo::tvtArgMap* pMap = nullptr;
        // The order matters: the function number must be parsed before Args() can choose the map,
        // and key and text must be valid before emplace. emplace reports false for a key the map
        // already has, so a repeated argument makes the answer unreadable instead of silently
        // replacing a description.
        if (!ParseInt32(vecFields[1], lFunction) || (pMap = record.Args(lFunction)) == nullptr ||
            !ParseInt32(vecFields[2], lKey) || !Unescape(vecFields[3], strText) ||
            !pMap->emplace(lKey, strText).second)
            return "is not an argument description";
        return nullptr;
    }
    return "is not understood";
}

// Takes one line after the header into answer (and record); null, or what is wrong with it.
const char* TakeLine(const std::vector<std::string>& vecFields, tvsAnswer& answer, tvcProbeRecord& record)
{
    const std::string& strKey = vecFields[0];
    // A call refused by the sandbox is told whenever it happens, after the end too: a thread
    // of the module may still run while the helper leaves.
    if (strKey == "blocked" && vecFields.size() == 2) {
        std::string strWhat;
        if (!Unescape(vecFields[1], strWhat) || strWhat.empty())
            return "is not a blocked call";
        // Each distinct call is kept once, in the order first seen, however often the child
        // repeats it.
        if (std::find(answer.vecBlocked.begin(), answer.vecBlocked.end(), strWhat) == answer.vecBlocked.end())
            answer.vecBlocked.push_back(strWhat);
        return nullptr;
    }
    // Stands after the blocked branch and before all others, so blocked lines are the one kind
    // still taken once the end line has come.
    if (answer.bComplete)
        return "follows the end";
    if (strKey == "step" && vecFields.size() == 2) {
        // Only the name is checked, not the order or a repeat; the last step line simply wins.
        bool bKnown = false;
        for (const char* pszStep : kSteps)
            bKnown = bKnown || vecFields[1] == pszStep;
        if (!bKnown)
            return "names an unknown step";
        answer.strLastStep = vecFields[1];
    } else if (strKey == "verdict" && vecFields.size() == 3) {
        std::int32_t lVerdict = -1;
        // The verdicts of a load in the child: tveVerdict, loaded to failed.
        if (answer.bVerdict || !ParseInt32(vecFields[1], lVerdict) || lVerdict < 0 || lVerdict > 4 ||
            !Unescape(vecFields[2], answer.strReason))
            return "is not a verdict";
        answer.bVerdict = true;
        answer.iVerdict = lVerdict;
    } else if (strKey == "record" && vecFields.size() == 1) {
        if (answer.bRecord)
            return "starts a second record";
        answer.bRecord = true;
    } else if (strKey == "end" && vecFields.size() == 1) {
        // The end line sets bComplete, so a complete answer is sure to have a verdict. A record is
        // not required.
        if (!answer.bVerdict)
            return "ends an answer without a verdict";
        answer.bComplete = true;
    } else {
        // Record fields count only after the record line; before it even a well-formed text line
        // is not understood.
        return answer.bRecord ? TakeRecordLine(vecFields, record) : "is not understood";
    }
    return nullptr;
}

} // namespace

tvsAnswer ParseAnswer(const std::string& strBytes)
{
    tvsAnswer answer;
    tvcProbeRecord record;
    // Checked before any parsing, so an oversized input costs no work and leaves all other fields
    // at their defaults.
    if (strBytes.size() > kMaxAnswerBytes) {
        answer.strError = "more than " + std::to_string(kMaxAnswerBytes) + " bytes";
        return answer;
    }
    std::size_t uStart = 0;
    int iLine = 0;
    // Stops at the first bad line, and keeps what was read before it, such as the last step.
    // bComplete is taken back because the bad line may follow the end: "end" and then a step line
    // must not pass as a complete answer.
    auto fail = [&](const std::string& strWhy) {
        answer.strError = "line " + std::to_string(iLine) + " " + strWhy;
        answer.bComplete = false;
        return answer;
    };
    while (uStart < strBytes.size()) {
        ++iLine;
        const std::size_t uEnd = strBytes.find('\n', uStart);
        if (uEnd == std::string::npos)
            return fail("is cut off"); // the child ended in the middle of a line
        const std::string strLine = strBytes.substr(uStart, uEnd - uStart);
        uStart = uEnd + 1;
        if (iLine == 1) {
            // The line was cut without its line end, which HeaderLine() includes, so it is put
            // back for the comparison.
            if (strLine + "\n" != HeaderLine())
                return fail("is not the header of format " + std::to_string(kFormatVersion));
            answer.bHeader = true;
            continue;
        }
        if (const char* pszWrong = TakeLine(SplitTabs(strLine), answer, record))
            return fail(pszWrong);
    }
    if (iLine == 0)
        answer.strError = "nothing was written";
    // Reached only when no line was refused; after a failure info stays empty even if bRecord is
    // set. Input that stops cleanly before the end line gives no error here, just bComplete false.
    if (answer.bRecord)
        answer.info = record;
    return answer;
}

namespace {

// A decimal number of at most 18 figures, nothing else.
bool ParseCount(const std::string& str, std::int64_t& llValue)
{
    // Eighteen figures stay below the largest 64-bit value, about 9.2 * 10^18, so strtoll cannot
    // overflow. A sign is refused too, so the result is never negative.
    if (str.empty() || str.size() > 18 || str.find_first_not_of("0123456789") != std::string::npos)
        return false;
    llValue = std::strtoll(str.c_str(), nullptr, 10);
    return true;
}

} // namespace

// Writes the settings as one text without blanks, such as "t=5000,m=0,c=0,f=0,p=0,s=1".
// ParseSettings expects exactly these keys in this order.
std::string SettingsText(const tvsSettings& settings)
{
    return "t=" + std::to_string(settings.lTimeoutMs) + ",m=" + std::to_string(settings.llMemoryBytes) +
           ",c=" + std::to_string(settings.lCpuSeconds) + ",f=" + std::to_string(settings.lOpenFiles) +
           ",p=" + std::to_string(settings.lProcesses) + ",s=" + (settings.bSandbox ? "1" : "0");
}

// Walks the text once, key by key, and collects the numbers in aValues. settings is written only
// after every check has passed, so a refused text leaves it as it was.
bool ParseSettings(const std::string& strText, tvsSettings& settings)
{
    std::int64_t aValues[6] = {};
    const char* const pszKeys[6] = {"t=", ",m=", ",c=", ",f=", ",p=", ",s="};
    std::size_t uAt = 0;
    for (int i = 0; i < 6; ++i) {
        const std::string strKey = pszKeys[i];
        // Later keys include their comma, so the separator is checked along with the key. uAt
        // never passes the end of the text, which compare requires.
        if (strText.compare(uAt, strKey.size(), strKey) != 0)
            return false;
        uAt += strKey.size();
        // In "t=5000,m=0..." the first value starts at 2 and the comma is at 6, so "5000" is taken
        // and uAt stops on the comma. Without a further comma find gives npos, and min turns that
        // into the end of the text.
        const std::size_t uEnd = std::min(strText.find(',', uAt), strText.size());
        if (!ParseCount(strText.substr(uAt, uEnd - uAt), aValues[i]))
            return false;
        uAt = uEnd;
    }
    // uAt short of the end means something follows the sixth value. The timeout must be at least
    // 1; the other values may be 0. The memory size alone has no 32-bit limit, since it is kept as
    // 64 bits.
    if (uAt != strText.size() || aValues[0] < 1 || aValues[0] > INT32_MAX || aValues[2] > INT32_MAX ||
        aValues[3] > INT32_MAX || aValues[4] > INT32_MAX || aValues[5] > 1)
        return false;
    settings.lTimeoutMs = static_cast<std::int32_t>(aValues[0]);
    settings.llMemoryBytes = aValues[1];
    settings.lCpuSeconds = static_cast<std::int32_t>(aValues[2]);
    settings.lOpenFiles = static_cast<std::int32_t>(aValues[3]);
    settings.lProcesses = static_cast<std::int32_t>(aValues[4]);
    settings.bSandbox = aValues[5] == 1;
    return true;
}

// For index 2 and file "/a" the line is "probe<TAB>2<TAB>2f61".
std::string RequestLine(std::size_t uIndex, const std::string& strFile)
{
    return "probe\t" + std::to_string(uIndex) + "\t" + HexFromBytes(strFile) + "\n";
}

// Expects the line without its line end, which would not pass as a hex figure. uIndex is set only
// on success, but strFile may already have been changed when false is returned.
bool ParseRequest(const std::string& strLine, std::size_t& uIndex, std::string& strFile)
{
    const std::vector<std::string> vecFields = SplitTabs(strLine);
    std::int64_t llIndex = 0;
    if (vecFields.size() != 3 || vecFields[0] != "probe" || !ParseCount(vecFields[1], llIndex) ||
        !BytesFromHex(vecFields[2], strFile))
        return false;
    uIndex = static_cast<std::size_t>(llIndex);
    return true;
}

// Takes at most one event from the front of strBuffer, and removes its bytes only when it is
// whole. With too little data the event comes back as constructed and the buffer stays untouched,
// so the caller can append more and call again. A broken stream is not removed either.
tvsStreamEvent NextStreamEvent(std::string& strBuffer)
{
    tvsStreamEvent event;
    // No line of the stream is long; a flood without a line end is no stream.
    const std::size_t uEnd = strBuffer.find('\n');
    if (uEnd == std::string::npos) {
        if (strBuffer.size() > 4096) {
            event.eKind = tvsStreamEvent::kBroken;
            event.strText = "a line of the helper's stream is too long";
        }
        return event;
    }
    const std::vector<std::string> vecFields = SplitTabs(strBuffer.substr(0, uEnd));
    const std::string& strKey = vecFields[0];
    std::size_t uTaken = uEnd + 1;
    // Starts from a fresh event, because the checks below decode straight into its fields and may
    // have filled some before one failed.
    auto broken = [&](const char* pszWhy) {
        event = tvsStreamEvent();
        event.eKind = tvsStreamEvent::kBroken;
        event.strText = pszWhy;
        return event;
    };
    std::int64_t llValue = 0;
    // The stream's header has a third field, fork or single, so it differs from the header line of
    // an answer.
    if (strKey == "tov-probe" && vecFields.size() == 3 && vecFields[1] == std::to_string(kFormatVersion) &&
        (vecFields[2] == "fork" || vecFields[2] == "single")) {
        event.eKind = tvsStreamEvent::kHeader;
        event.bFork = vecFields[2] == "fork";
    } else if (strKey == "sandbox" && vecFields.size() == 2) {
        if (!Unescape(vecFields[1], event.strText))
            return broken("the helper's sandbox line cannot be read");
        event.eKind = tvsStreamEvent::kSandbox;
    } else if (strKey == "file" && vecFields.size() == 2 && ParseCount(vecFields[1], llValue)) {
        event.eKind = tvsStreamEvent::kFile;
        event.uIndex = static_cast<std::size_t>(llValue);
    } else if (strKey == "answer" && vecFields.size() == 2 && ParseCount(vecFields[1], llValue)) {
        // One byte above the limit is still let through: 1048577 passes, 1048578 does not. Such a
        // piece is then too large for ParseAnswer, which refuses it.
        if (static_cast<std::uint64_t>(llValue) > kMaxAnswerBytes + 1)
            return broken("the helper sent a piece of an answer larger than an answer");
        // For "answer<TAB>5" and its line end uTaken is 9. With 12 bytes in the buffer only 3 of
        // the 5 have come, so nothing is removed and the line is read again next time. At 14 bytes
        // the piece is complete. It is taken by length, so it may hold line ends itself.
        if (strBuffer.size() - uTaken < static_cast<std::size_t>(llValue))
            return event; // the rest has not arrived yet
        event.eKind = tvsStreamEvent::kAnswer;
        event.strText = strBuffer.substr(uTaken, static_cast<std::size_t>(llValue));
        uTaken += static_cast<std::size_t>(llValue);
    } else if (strKey == "ended" && vecFields.size() == 7 && (vecFields[1] == "exited" || vecFields[1] == "signal") &&
               ParseCount(vecFields[2], event.llCode) && Unescape(vecFields[3], event.strName) &&
               ParseCount(vecFields[4], event.llEnded) && (vecFields[5] == "0" || vecFields[5] == "1") &&
               (vecFields[6] == "0" || vecFields[6] == "1")) {
        event.eKind = tvsStreamEvent::kEnded;
        event.bSignal = vecFields[1] == "signal";
        event.bHung = vecFields[5] == "1";
        event.bTooMuch = vecFields[6] == "1";
    } else {
        return broken("the helper's stream holds a line it cannot hold");
    }
    // Removes the line and, for an answer, the bytes after it; whatever follows stays for the next
    // call.
    strBuffer.erase(0, uTaken);
    return event;
}

} // namespace Probe
} // namespace TOV
