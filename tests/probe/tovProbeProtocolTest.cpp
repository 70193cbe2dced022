// The probe's answer format: a record survives the trip whatever its texts hold, and every
// malformed answer is told apart from a complete one.
#include <string>

#include <gtest/gtest.h>

#include <tov/tovPlugin.h>

#include "probe/tovProbeProtocol.h"

namespace {

using namespace TOV::Probe;

// A record with every field set to something the format must escape.
class tvcOddRecord : public TOV::tvcPluginInfo {
public:
    // Fills the inherited fields directly and adds arguments through AddArgInfo, so the record
    // holds what a plug-in could set. GoodAnswer and the round-trip test each build one of their
    // own, and both must come out equal.
    tvcOddRecord()
    {
        m_strName = "tab\there";
        m_strVendor = "line\nbreak\r\n";
        // Both backslashes are literal here, so the text ends in a backslash and the letter t. A
        // reader that resolved escapes twice would turn that pair into a tab.
        m_strInfo = "back\\slash\\t";
        m_strDescription = "";
        // Two bytes of UTF-8 and then 0xff, which no UTF-8 text can contain: texts have to cross
        // as plain bytes, without being checked or converted.
        m_strHomepage = "\xc3\xa4\xff";
        // A backslash at the very end stands right before whatever ends the field, so writing it
        // unescaped would change how that separator is read.
        m_strEmail = "end\\";
        m_strUUID = "uuid";
        m_lMajorVersion = -1;
        m_lMinorVersion = 2147483647;
        // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an
        // int before the minus sign applies.
        m_lBuildVersion = -2147483647 - 1;
        m_bHasPublicArgs = true;
        // The semicolon in the name moves the split: this argument reads back as name "a" and
        // description "b;c\td", as the round-trip test expects.
        AddArgInfo(TOV::tvfInitialize, "a;b", "c\td");
        AddArgInfo(TOV::tvfRun, "noDescription", "");
        // Put straight into the map at key 5 with nothing at 0 to 4, so an answer that sent
        // arguments without their index would bring it back in the wrong place.
        m_mapArgsShutdown.emplace(5, "sparse key");
    }
};

// Builds the complete answer in the order the parser accepts: header, steps, verdict, record, end.
// The malformed cases are cut from it or break that order.
std::string GoodAnswer()
{
    return HeaderLine() + StepLine("loading") + StepLine("tovInitialize") + VerdictLine(1, "it said\tno") +
           RecordLines(tvcOddRecord()) + EndLine();
}

} // namespace

TEST(tovProbeProtocolTest, ARecordSurvivesTheTrip)
{
    const tvsAnswer answer = ParseAnswer(GoodAnswer());
    ASSERT_TRUE(answer.bComplete) << answer.strError;
    // Two steps were sent, "loading" and then "tovInitialize"; the later one replaces the earlier.
    EXPECT_EQ("tovInitialize", answer.strLastStep);
    EXPECT_EQ(1, answer.iVerdict);
    EXPECT_EQ("it said\tno", answer.strReason);
    ASSERT_TRUE(answer.bRecord);
    const tvcOddRecord expected;
    EXPECT_EQ(expected.GetName(), answer.info.GetName());
    EXPECT_EQ(expected.GetVendor(), answer.info.GetVendor());
    EXPECT_EQ(expected.GetInfo(), answer.info.GetInfo());
    EXPECT_EQ(expected.GetHomepage(), answer.info.GetHomepage());
    EXPECT_EQ(expected.GetEmail(), answer.info.GetEmail());
    EXPECT_EQ(expected.GetMinorVersion(), answer.info.GetMinorVersion());
    EXPECT_EQ(expected.GetBuildVersion(), answer.info.GetBuildVersion());
    EXPECT_TRUE(answer.info.HasPublicArgs());
    EXPECT_EQ("a", answer.info.GetArgName(TOV::tvfInitialize, 0));
    EXPECT_EQ("b;c\td", answer.info.GetArgDescription(TOV::tvfInitialize, 0));
    EXPECT_EQ("noDescription", answer.info.GetArgName(TOV::tvfRun, 0));
    EXPECT_EQ("sparse key", answer.info.GetArgName(TOV::tvfShutdown, 5));
}

TEST(tovProbeProtocolTest, MalformedAnswersAreNeverComplete)
{
    const std::string strGood = GoodAnswer();
    // Cases that are not cut from the good answer start from a valid header where they can, so
    // that the named defect is what stops the parser. The number 4294967296 is 2 to the power of
    // 32, one more than 32 bits hold. The explicit length 16 keeps the zero bytes, at which a
    // plain literal would end. The last case exceeds the limit by the length of the header.
    const struct {
        const char* pszName;
        std::string strBytes;
    } aCases[] = {
        {"nothing", ""},
        {"cut off in a line", strGood.substr(0, strGood.size() - 2)},
        {"no end", strGood.substr(0, strGood.size() - EndLine().size())},
        {"another version", "tov-probe\t1\n" + strGood.substr(HeaderLine().size())},
        {"a blocked call without a text", HeaderLine() + "blocked\t\n" + VerdictLine(0, "") + EndLine()},
        {"no header", strGood.substr(HeaderLine().size())},
        {"a line after the end", strGood + StepLine("loading")},
        {"an unknown step", HeaderLine() + "step\trunning\n" + VerdictLine(0, "") + EndLine()},
        {"an unknown key", HeaderLine() + "hello\n" + VerdictLine(0, "") + EndLine()},
        {"a verdict out of range", HeaderLine() + VerdictLine(5, "") + EndLine()},
        {"two verdicts", HeaderLine() + VerdictLine(0, "") + VerdictLine(0, "") + EndLine()},
        {"an end without a verdict", HeaderLine() + EndLine()},
        {"a bad escape", HeaderLine() + "verdict\t0\tbad\\x\n" + EndLine()},
        {"a field before the record", HeaderLine() + VerdictLine(0, "") + "text\tname\tx\n" + EndLine()},
        {"a number too large",
         HeaderLine() + VerdictLine(0, "") + "record\nnumber\tmajor\t4294967296\n" + EndLine()},
        {"a duplicated argument",
         HeaderLine() + VerdictLine(0, "") + "record\narg\t1\t0\tx\narg\t1\t0\ty\n" + EndLine()},
        {"zero bytes", std::string("tov-probe\t1\n\0\0\0\n", 16)},
        {"too much", HeaderLine() + std::string(kMaxAnswerBytes, '\n')},
    };
    for (const auto& entry : aCases) {
        const tvsAnswer answer = ParseAnswer(entry.strBytes);
        EXPECT_FALSE(answer.bComplete) << entry.pszName;
        // An answer without its end line consists of well-formed lines, so bComplete alone has to
        // tell it apart; an error text is not demanded there.
        if (std::string(entry.pszName) != "no end") {
            EXPECT_FALSE(answer.strError.empty()) << entry.pszName;
        }
    }
}

TEST(tovProbeProtocolTest, BlockedCallsAreToldOnceEachAndMayFollowTheEnd)
{
    // The same text comes once before the end line and once after it and is kept once, in the
    // place of its first arrival. A step line after the end breaks an answer, but blocked lines
    // are still accepted there.
    const tvsAnswer answer = ParseAnswer(HeaderLine() + BlockedLine("tried to write a file") + VerdictLine(0, "") +
                                         EndLine() + BlockedLine("tried to write a file") +
                                         BlockedLine("tried to open a\tsocket"));
    EXPECT_TRUE(answer.bComplete) << answer.strError;
    EXPECT_EQ((std::vector<std::string>{"tried to write a file", "tried to open a\tsocket"}), answer.vecBlocked);
}

TEST(tovProbeProtocolTest, TheHelpersStreamArrivesInPiecesAndBreaksOnAnythingElse)
{
    using TOV::Probe::tvsStreamEvent;
    // The answer's bytes are counted, not ended by a newline: "answer\t5" takes a, b, newline, c,
    // d, and "ended" follows directly. In that last line come the signal's number and name, 3
    // ended processes, and a final 1 that sets bTooMuch.
    const std::string strStream = "tov-probe\t" + std::to_string(TOV::Probe::kFormatVersion) +
                                  "\tfork\nsandbox\tpartial, x\nfile\t7\nanswer\t5\nab\ncdended\tsignal\t11\tSIGSEGV\t3\t0\t1\n";
    // Byte by byte, as a pipe may deliver it: the same events as all at once.
    std::string strBuffer;
    std::vector<tvsStreamEvent> vecEvents;
    for (const char c : strStream) {
        strBuffer += c;
        // NextStreamEvent removes a finished event from the front of the buffer and returns kNone
        // while more bytes are needed, so the loop drains the buffer before the next byte is
        // added.
        for (tvsStreamEvent event = TOV::Probe::NextStreamEvent(strBuffer); event.eKind != tvsStreamEvent::kNone;
             event = TOV::Probe::NextStreamEvent(strBuffer))
            vecEvents.push_back(event);
    }
    ASSERT_EQ(5u, vecEvents.size());
    EXPECT_TRUE(vecEvents[0].eKind == tvsStreamEvent::kHeader && vecEvents[0].bFork);
    EXPECT_EQ("partial, x", vecEvents[1].strText);
    EXPECT_EQ(7u, vecEvents[2].uIndex);
    EXPECT_EQ("ab\ncd", vecEvents[3].strText);
    EXPECT_TRUE(vecEvents[4].eKind == tvsStreamEvent::kEnded && vecEvents[4].bSignal && vecEvents[4].bTooMuch);
    EXPECT_EQ(11, vecEvents[4].llCode);
    EXPECT_EQ("SIGSEGV", vecEvents[4].strName);
    EXPECT_EQ(3, vecEvents[4].llEnded);
    // Nothing may stay behind: a leftover byte would be read as the start of the next event.
    EXPECT_TRUE(strBuffer.empty());

    // Copied by value because NextStreamEvent changes the buffer it is given. The 5000 bytes
    // without a newline must break the stream too, or a reader would go on waiting for the line to
    // end.
    for (std::string strBroken : {std::string("tov-probe\t1\tfork\n"), std::string("answer\t99999999\n"),
                                  std::string("ended\texited\t-1\t\t0\t0\t0\n"), std::string(5000, 'x'),
                                  std::string("file\t1\textra\n")}) {
        EXPECT_EQ(tvsStreamEvent::kBroken, TOV::Probe::NextStreamEvent(strBroken).eKind) << strBroken.substr(0, 40);
    }
}

TEST(tovProbeProtocolTest, SettingsAndRequestsSurviveTheTrip)
{
    TOV::Probe::tvsSettings settings;
    settings.lTimeoutMs = 1500;
    // The cast comes before the shift so that it is done in 64 bits: 5 << 30 is 5368709120, more
    // than 32 bits hold.
    settings.llMemoryBytes = std::int64_t(5) << 30;
    settings.lCpuSeconds = 3;
    settings.lOpenFiles = 64;
    settings.lProcesses = 0;
    settings.bSandbox = false;
    TOV::Probe::tvsSettings back;
    ASSERT_TRUE(TOV::Probe::ParseSettings(TOV::Probe::SettingsText(settings), back));
    // Comparing the written texts covers each value SettingsText writes without naming the fields
    // here.
    EXPECT_EQ(TOV::Probe::SettingsText(settings), TOV::Probe::SettingsText(back));
    // The six keys are all required and nothing may follow them; the timeout must be at least 1,
    // the memory limit not negative and the sandbox switch 0 or 1.
    for (const char* pszBad : {"", "t=0,m=0,c=0,f=0,p=0,s=1", "t=1,m=0,c=0,f=0,p=0,s=2", "t=1,m=-1,c=0,f=0,p=0,s=1",
                               "t=1,m=0,c=0,f=0,p=0", "t=1,m=0,c=0,f=0,p=0,s=1,x=1"})
        EXPECT_FALSE(TOV::Probe::ParseSettings(pszBad, back)) << pszBad;
    std::size_t uIndex = 0;
    std::string strFile;
    const std::string strLine = TOV::Probe::RequestLine(12, "/a\tb\n");
    // ParseRequest takes the line without its final newline, so the last character is cut off
    // first.
    ASSERT_TRUE(TOV::Probe::ParseRequest(strLine.substr(0, strLine.size() - 1), uIndex, strFile));
    EXPECT_EQ(12u, uIndex);
    EXPECT_EQ("/a\tb\n", strFile);
    EXPECT_FALSE(TOV::Probe::ParseRequest("probe\t1\tzz", uIndex, strFile));
}

TEST(tovProbeProtocolTest, PathsCrossAsHexadecimal)
{
    // The length 12 is needed because the path holds a zero byte in eleventh place, where a plain
    // literal would end.
    const std::string strPath("/a b/\xc3\xa4\"'\\\0x", 12);
    std::string strBack;
    ASSERT_TRUE(BytesFromHex(HexFromBytes(strPath), strBack));
    EXPECT_EQ(strPath, strBack);
    // Three digits leave half a byte over.
    EXPECT_FALSE(BytesFromHex("abc", strBack));
    EXPECT_FALSE(BytesFromHex("zz", strBack));
    EXPECT_FALSE(BytesFromHex("AB", strBack)); // the writer's lower case only
}
