// The thread host's dialog, driven headless: results, ends, the worker limit and the stop and close waits.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <tov/tvcThreadLock.h>

#include "CListBoxDelegate.h"
#include "CStatusLine.h"
#include "CThreadHostDlg.h"
#include "ThreadHostGlobals.h"
#include "tovScratchFolder.h"

// Failure messages show Qt strings as text.
void PrintTo(const QString& str, std::ostream* pOut)
{
    *pOut << '"' << str.toStdString() << '"';
}

namespace {

using Settings = CThreadHostDlg::tvsSettings;

// Pauses shortened where a case is about logic; the close pause stays real where it is the point.
Settings QuickSettings(const std::string& strPluginPath)
{
    Settings settings;
    settings.strPluginPath = strPluginPath;
    settings.nStartPauseMs = 20;
    settings.nPassPauseSpanMs = 5;
    settings.nClosePauseMs = 0;
    settings.nWorkerNice = 0;
    return settings;
}

std::string Reversed(std::string str)
{
    return std::string(str.rbegin(), str.rend());
}

// One line of the output list, split into its parts when it reports a run.
struct RunLine {
    bool bIsRun = false;
    int nThread = 0;
    std::string strPlugin;
    std::string strText;
};

RunLine ParseLine(const QString& strLine)
{
    static const QRegularExpression re(QStringLiteral("^Thread (\\d+) runs plugin ([^:]*):\\t(.*)$"));
    RunLine line;
    const QRegularExpressionMatch match = re.match(strLine);
    if (match.hasMatch()) {
        line.bIsRun = true;
        line.nThread = match.captured(1).toInt();
        line.strPlugin = match.captured(2).toStdString();
        line.strText = match.captured(3).toLatin1().toStdString();
    }
    return line;
}

class ThreadHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each case starts from the program's state at start-up.
        g_PluginServer.UnloadAllPlugins(nullptr);
        g_PluginInfo = TOV::tvcPluginInfo();
        std::memset(g_szShared, 0, sizeof g_szShared);
        g_bRunning = false;
        g_nThreads = 0;
        g_nInterfaceWaits = 0;
        m_strOldDir = QDir::currentPath();
    }
    void TearDown() override
    {
        m_pDlg.reset();
        QDir::setCurrent(m_strOldDir);
    }

    CThreadHostDlg& Open(const Settings& settings)
    {
        m_pDlg = std::make_unique<CThreadHostDlg>(settings);
        m_pDlg->show();
        return *m_pDlg;
    }

    template <typename T> T* Control(const char* pszName) const
    {
        T* pControl = m_pDlg->findChild<T*>(QString::fromLatin1(pszName));
        EXPECT_NE(pControl, nullptr) << pszName;
        return pControl;
    }
    void Click(const char* pszButton) { Control<QPushButton>(pszButton)->click(); }
    void SetInput(const std::string& str)
    {
        Control<QLineEdit>("editInput")->setText(QString::fromLatin1(str));
    }
    QString PluginField() { return Control<QLineEdit>("editPlugin")->text(); }
    QString RunningField() { return Control<QLineEdit>("editRunning")->text(); }
    QString Status() { return Control<CStatusLine>("statusLine")->GetMessage(); }
    QListWidget* List() { return Control<QListWidget>("listOutput"); }
    std::vector<QString> Lines()
    {
        std::vector<QString> lines;
        for (int i = 0; i < List()->count(); ++i)
            lines.push_back(List()->item(i)->text());
        return lines;
    }
    std::vector<RunLine> RunLines()
    {
        std::vector<RunLine> runs;
        for (const QString& strLine : Lines())
            if (ParseLine(strLine).bIsRun)
                runs.push_back(ParseLine(strLine));
        return runs;
    }
    int CountLines(const QString& strLine)
    {
        int n = 0;
        for (const QString& str : Lines())
            n += str == strLine ? 1 : 0;
        return n;
    }
    // Handles events until pred holds; false after 20 s without it.
    template <typename Pred> bool WaitUntil(Pred pred) { return QTest::qWaitFor(pred, 20000); }

    std::unique_ptr<CThreadHostDlg> m_pDlg;
    QString m_strOldDir;
};

// One worker on "abc": results alternate between the reversed and the typed text, reversed
// first; Stop adds the end line and then the text the last run left.
struct OneWorkerCase {
    const char* pszName;
    bool bRealPlugin; // the delivered plug-in, found by the default path, with the real pauses
};

void PrintTo(const OneWorkerCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class OneWorker : public ThreadHostTest, public ::testing::WithParamInterface<OneWorkerCase> {};

TEST_P(OneWorker, AlternatesThenEndsWithTheFinalText)
{
    const OneWorkerCase& c = GetParam();
    Settings settings = QuickSettings(FXFLIPQUICK_PATH);
    std::string strPlugin = "fxFlipQuick";
    if (c.bRealPlugin) {
        // As the program does at start: its own folder is current, the default path is used.
        ASSERT_TRUE(QDir::setCurrent(QStringLiteral(THREADHOST_DIR)));
        settings = Settings();
        strPlugin = "plFlipSlow";
        ASSERT_EQ(QFileInfo(QString::fromStdString(settings.strPluginPath)).canonicalFilePath(),
                  QFileInfo(QStringLiteral(PLFLIPSLOW_PATH)).canonicalFilePath());
    }
    Open(settings);
    EXPECT_EQ(PluginField().toStdString(), strPlugin);

    SetInput("abc");
    const auto start = std::chrono::steady_clock::now();
    Click("buttonStart");
    if (c.bRealPlugin) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
    EXPECT_EQ(RunningField(), QStringLiteral("1"));
    ASSERT_TRUE(WaitUntil([&] { return RunLines().size() >= 3; }));
    Click("buttonStop");

    const std::vector<QString> lines = Lines();
    ASSERT_GE(lines.size(), 5u);
    const std::size_t nRuns = lines.size() - 2;
    for (std::size_t i = 0; i < nRuns; ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        const RunLine run = ParseLine(lines[i]);
        ASSERT_TRUE(run.bIsRun);
        EXPECT_EQ(run.nThread, 1);
        EXPECT_EQ(run.strPlugin, strPlugin);
        EXPECT_EQ(run.strText, i % 2 == 0 ? "cba" : "abc");
    }
    EXPECT_EQ(lines[nRuns], QStringLiteral("Thread 1 ends!"));
    EXPECT_EQ(lines[nRuns + 1].toStdString(), nRuns % 2 == 1 ? "cba" : "abc");
    EXPECT_EQ(RunningField(), QStringLiteral("0"));
    EXPECT_EQ(g_nThreads, 0);
}

INSTANTIATE_TEST_SUITE_P(ThreadHost, OneWorker,
                         ::testing::Values(OneWorkerCase{"QuickFixture", false},
                                           OneWorkerCase{"plFlipSlow", true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ThreadHostTest, AfterStopTheFinalTextIsInViewAndMarked)
{
    Open(QuickSettings(FXFLIPQUICK_PATH));
    SetInput("abc");
    Click("buttonStart");
    // Far more lines than the list shows at once.
    ASSERT_TRUE(WaitUntil([&] { return RunLines().size() >= 60; }));
    Click("buttonStop");
    QCoreApplication::processEvents();

    QListWidget* pList = List();
    const QListWidgetItem* pFinal = pList->item(pList->count() - 1);
    const QListWidgetItem* pEnd = pList->item(pList->count() - 2);
    ASSERT_EQ(pEnd->text(), QStringLiteral("Thread 1 ends!"));
    EXPECT_TRUE(pList->viewport()->rect().contains(pList->visualItemRect(pFinal)))
        << "the final text is not wholly in view";
    EXPECT_TRUE(pFinal->font().bold());
    EXPECT_FALSE(pEnd->font().bold());
    EXPECT_TRUE(pFinal->toolTip().contains("final text"));
    EXPECT_EQ(pList->currentRow(), pList->count() - 2); // the selection stays on the end line
    EXPECT_EQ(Status(), "Stopped 1 worker; the last line, in bold, is the final text.");
    EXPECT_EQ(Control<CStatusLine>("statusLine")->GetDetails(),
              QStringList({QString::fromUtf8("Final text: \u201C%1\u201D").arg(pFinal->text())}));
}

TEST_F(ThreadHostTest, TheTextColumnStaysPutFromThread1ToThread10)
{
    Open(QuickSettings(FXFLIPQUICK_PATH));
    auto* pDelegate = dynamic_cast<CListBoxDelegate*>(List()->itemDelegate());
    ASSERT_NE(pDelegate, nullptr);
    const QFont font = List()->font();
    // The text after the tab begins at the first tab stop, for the narrowest and the widest
    // thread number alike.
    const qreal rColumnEnd = pDelegate->GetTabStop() + pDelegate->TextWidth("cba", font);
    EXPECT_NEAR(pDelegate->TextWidth("Thread 1 runs plugin fxFlipQuick:\tcba", font), rColumnEnd, 1.0);
    EXPECT_NEAR(pDelegate->TextWidth("Thread 10 runs plugin fxFlipQuick:\tcba", font), rColumnEnd, 1.0);
    // And the column is the one the real lines use.
    SetInput("cba");
    for (int i = 0; i < 10; ++i)
        Click("buttonStart");
    ASSERT_TRUE(WaitUntil([&] {
        for (const RunLine& run : RunLines())
            if (run.nThread == 10)
                return true;
        return false;
    }));
    Click("buttonStop");
    std::vector<qreal> vecWidths;
    for (const QString& strLine : Lines()) {
        const RunLine run = ParseLine(strLine);
        if (run.bIsRun && (run.nThread == 1 || run.nThread == 10))
            vecWidths.push_back(pDelegate->TextWidth(strLine, font));
    }
    ASSERT_FALSE(vecWidths.empty());
    const auto [itMin, itMax] = std::minmax_element(vecWidths.begin(), vecWidths.end());
    EXPECT_NEAR(*itMin, rColumnEnd, 1.0);
    EXPECT_NEAR(*itMax, rColumnEnd, 1.0);
}

// The shared text holds one Latin-1 byte per character, as in the workbench: the typed text
// comes back reversed as typed, and what Latin-1 cannot hold is one '?' per character.
struct RoundTripCase {
    const char* pszName;
    QString strTyped;
    QString strStored; // as the plug-in gets it
};

void PrintTo(const RoundTripCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class RoundTrip : public ThreadHostTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, ResultsAlternateBetweenTheReversedAndTheTypedText)
{
    const RoundTripCase& c = GetParam();
    Open(QuickSettings(FXFLIPQUICK_PATH));
    Control<QLineEdit>("editInput")->setText(c.strTyped);
    Click("buttonStart");
    ASSERT_TRUE(WaitUntil([&] { return RunLines().size() >= 2; }));
    Click("buttonStop");
    QString strReversed = c.strStored;
    std::reverse(strReversed.begin(), strReversed.end());
    const std::vector<QString> lines = Lines();
    const QString strPrefix = QStringLiteral("Thread 1 runs plugin fxFlipQuick:\t");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], strPrefix + strReversed);
    EXPECT_EQ(lines[1], strPrefix + c.strStored);
    EXPECT_TRUE(lines.back() == strReversed || lines.back() == c.strStored) << lines.back().toStdString();
    EXPECT_EQ(Control<QLineEdit>("editInput")->text(), c.strTyped); // the field keeps what was typed
}

TEST_F(ThreadHostTest, AStartCountsTheCharactersThatCouldNotBePassed)
{
    Open(QuickSettings(FXFLIPQUICK_PATH));
    Control<QLineEdit>("editInput")->setText(QString::fromUtf8("\u03b1\u03b2\u03b3 \U0001F600 \u00e9"));
    Click("buttonStart");
    EXPECT_EQ(Status(),
              QString::fromUtf8("Started thread 1 on \u201C??? ? \u00e9\u201D (4 characters could not be "
                                "passed and became \u201C?\u201D)."));
    Control<QLineEdit>("editInput")->setText(QString::fromUtf8("\u00e9t\u00e9"));
    Click("buttonStart");
    EXPECT_EQ(Status(), QString::fromUtf8("Started thread 2 on \u201C\u00e9t\u00e9\u201D."));
    Click("buttonStop");
}

INSTANTIATE_TEST_SUITE_P(ThreadHost, RoundTrip,
                         ::testing::Values(RoundTripCase{"Latin1", "Straße äö", "Straße äö"},
                                           RoundTripCase{"OutsideLatin1", "€ \U0001F600x", "? ?x"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Stop acts when no worker ever ran too: it adds the shared text, an empty line at first; it is
// held back only while the workers are waited for.
TEST_F(ThreadHostTest, StopActsAlsoWhenIdle)
{
    Open(QuickSettings(FXFLIPQUICK_PATH));
    auto* pStart = Control<QPushButton>("buttonStart");
    auto* pStop = Control<QPushButton>("buttonStop");
    EXPECT_TRUE(pStart->isEnabled());
    EXPECT_TRUE(pStop->isEnabled());
    Click("buttonStop");
    EXPECT_EQ(Lines(), std::vector<QString>{QString()});

    SetInput("abc");
    Click("buttonStart");
    EXPECT_TRUE(pStop->isEnabled());
    Click("buttonStop");
    EXPECT_TRUE(pStart->isEnabled());
    EXPECT_TRUE(pStop->isEnabled());
    EXPECT_EQ(Lines().back().toStdString(), g_szShared);

    // A worker that ended at once leaves the running flag set: Stop clears it.
    SetInput("");
    Click("buttonStart");
    ASSERT_TRUE(WaitUntil([&] { return CountLines(QStringLiteral("Thread 1 ends!")) == 2; }));
    Click("buttonStop");
    EXPECT_FALSE(g_bRunning);
}

// Every press of Start starts a worker, also one made during the pause after a start: it
// starts its own once the pause is over. A stop during the pause drops the presses before it.
TEST_F(ThreadHostTest, PressesDuringTheStartPauseEachStartAWorker)
{
    Settings settings = QuickSettings(FXFLIPQUICK_PATH);
    settings.nStartPauseMs = 200;
    Open(settings);
    SetInput("abc");
    QTimer::singleShot(50, m_pDlg.get(), [this] { Click("buttonStart"); });
    QTimer::singleShot(100, m_pDlg.get(), [this] { Click("buttonStart"); });
    Click("buttonStart");
    EXPECT_EQ(RunningField(), QStringLiteral("3"));
    EXPECT_EQ(g_nThreads, 3);
    Click("buttonStop");
    for (int nThread = 1; nThread <= 3; ++nThread)
        EXPECT_EQ(CountLines(QStringLiteral("Thread %1 ends!").arg(nThread)), 1) << nThread;

    QTimer::singleShot(50, m_pDlg.get(), [this] { Click("buttonStart"); });
    QTimer::singleShot(100, m_pDlg.get(), [this] { Click("buttonStop"); });
    Click("buttonStart");
    EXPECT_EQ(RunningField(), QStringLiteral("0"));
    EXPECT_EQ(g_nThreads, 0);
}

#if defined(__linux__)
// The nice value of each of this process's threads, by thread id.
std::vector<int> ThreadNiceValues()
{
    std::vector<int> vecNice;
    for (const QFileInfo& task : QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(task.filePath() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The fields after the name in parentheses; the nice value is the 19th field of the line.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16)
            vecNice.push_back(fields[16].toInt());
    }
    return vecNice;
}

TEST_F(ThreadHostTest, WorkersRunAtALowPriority)
{
    Settings settings = QuickSettings(FXFLIPQUICK_PATH);
    settings.nWorkerNice = Settings().nWorkerNice; // the program's own
    ASSERT_GT(settings.nWorkerNice, 0);
    Open(settings);
    const std::vector<int> vecBefore = ThreadNiceValues();
    EXPECT_EQ(std::count(vecBefore.begin(), vecBefore.end(), settings.nWorkerNice), 0);
    SetInput("abc");
    Click("buttonStart");
    Click("buttonStart");
    ASSERT_TRUE(WaitUntil([&] { return RunLines().size() >= 2; }));
    const std::vector<int> vecRunning = ThreadNiceValues();
    EXPECT_EQ(std::count(vecRunning.begin(), vecRunning.end(), settings.nWorkerNice), 2);
    Click("buttonStop");
}
#endif

// The dialog fits the screen it opens on, the status line included, whatever the scale factor
// (ctest runs this case also at QT_SCALE_FACTOR=2).
TEST_F(ThreadHostTest, TheWholeDialogFitsTheScreen)
{
    Open(QuickSettings(FXFLIPQUICK_PATH));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pDlg.get()));
    const QRect rectFree = m_pDlg->screen()->availableGeometry();
    auto* pStatus = Control<CStatusLine>("statusLine");
    const QRect rectStatus(pStatus->mapToGlobal(QPoint(0, 0)), pStatus->size());
    EXPECT_LE(m_pDlg->frameGeometry().height(), rectFree.height() + 1);
    EXPECT_LE(rectStatus.bottom(), rectFree.bottom()) << rectFree.height();
    EXPECT_GT(List()->height(), 0);
}

// How long the window may go without handling an event while it pauses or waits: 100 ms, with
// room for a busy machine's scheduling, which can delay any program now and then, in at most
// two gaps, and none as long as a pause or a run of plFlipSlow on three letters (300 ms), which
// a window that blocked on either would show. Under ThreadSanitizer, which serialises threads
// and makes every lock and first use of a library many times slower, time says nothing about
// the program: there only what the window showed meanwhile is checked.
#if defined(__SANITIZE_THREAD__)
constexpr long long kEventGapMs = 1000 * 1000;
constexpr long long kLongestEventGapMs = 1000 * 1000;
#else
constexpr long long kEventGapMs = 100;
constexpr long long kLongestEventGapMs = 250;
#endif
constexpr int kLongEventGapsAllowed = 2;

// Samples the dialog every few milliseconds from its own event loop while a command runs:
// how long the loop went without handling an event, and what the window showed meanwhile.
class EventProbe {
public:
    template <typename Sample> EventProbe(Sample sample) : m_Sample(std::move(sample))
    {
        QObject::connect(&m_Timer, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            if (m_bStarted) {
                m_Longest = std::max(m_Longest, now - m_Last);
                if (now - m_Last > std::chrono::milliseconds(kEventGapMs))
                    ++m_nLongGaps;
            }
            m_bStarted = true;
            m_Last = now;
            m_Sample();
        });
        m_Timer.start(5);
    }
    // The longest time between two handled events since the probe started.
    std::chrono::milliseconds Longest() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_Longest);
    }
    // How many times the loop went longer than kEventGapMs without an event.
    int LongGaps() const { return m_nLongGaps; }

private:
    std::function<void()> m_Sample;
    QTimer m_Timer;
    bool m_bStarted = false;
    std::chrono::steady_clock::time_point m_Last;
    std::chrono::steady_clock::duration m_Longest{};
    int m_nLongGaps = 0;
};

TEST_F(ThreadHostTest, TheWindowAnswersDuringTheStartPause)
{
    Settings settings = QuickSettings(FXFLIPQUICK_PATH);
    settings.nStartPauseMs = 500; // the program's own pause
    Open(settings);
    // Its first painting is over before the probe starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pDlg.get()));
    QCoreApplication::processEvents();
    SetInput("abc");
    bool bInClick = false;
    int nSamples = 0;
    bool bStartOffered = false;
    bool bStopOffered = true;
    EventProbe probe([&] {
        if (!bInClick)
            return;
        ++nSamples;
        bStartOffered = bStartOffered || Control<QPushButton>("buttonStart")->isEnabled();
        bStopOffered = bStopOffered && Control<QPushButton>("buttonStop")->isEnabled();
    });
    bInClick = true;
    const auto start = std::chrono::steady_clock::now();
    Click("buttonStart");
    bInClick = false;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_GT(nSamples, 5);
    EXPECT_LT(probe.Longest().count(), kLongestEventGapMs);
    EXPECT_LE(probe.LongGaps(), kLongEventGapsAllowed);
    EXPECT_TRUE(bStartOffered); // a press inside the pause starts its worker after it
    EXPECT_TRUE(bStopOffered);
    EXPECT_TRUE(Control<QPushButton>("buttonStart")->isEnabled());
    Click("buttonStop");
}

// Each end notice puts the text of the last start back into the Input field: while the workers
// are waited for, the field takes no typing, so that nothing typed is lost unseen.
TEST_F(ThreadHostTest, TheInputTakesNoTypingWhileTheWorkersAreWaitedFor)
{
    Settings settings = QuickSettings(PLFLIPSLOW_PATH);
    settings.nStartPauseMs = 10;
    Open(settings);
    SetInput("abc");
    Click("buttonStart");
    Click("buttonStart");
    ASSERT_TRUE(WaitUntil([&] { return RunLines().size() >= 1; }));
    auto* pInput = Control<QLineEdit>("editInput");
    EXPECT_FALSE(pInput->isReadOnly());
    bool bReadOnlyMeanwhile = true;
    int nSamples = 0;
    EventProbe probe([&] {
        ++nSamples;
        bReadOnlyMeanwhile = bReadOnlyMeanwhile && pInput->isReadOnly();
        QTest::keyClicks(pInput, QStringLiteral("x"));
    });
    Click("buttonStop");
    EXPECT_GT(nSamples, 0);
    EXPECT_TRUE(bReadOnlyMeanwhile);
    EXPECT_EQ(pInput->text(), QStringLiteral("abc"));
    EXPECT_FALSE(pInput->isReadOnly());
}

TEST_F(ThreadHostTest, StoppingTenWorkersOnTheSlowPluginKeepsTheWindowAnswering)
{
    Settings settings = QuickSettings(PLFLIPSLOW_PATH);
    settings.nStartPauseMs = 10;
    Open(settings);
    SetInput("abc"); // 300 ms a run
    for (int i = 0; i < 10; ++i)
        Click("buttonStart");
    ASSERT_EQ(RunningField(), QStringLiteral("10"));
    ASSERT_TRUE(WaitUntil([&] { return RunLines().size() >= 2; }));

    bool bInClick = false;
    QStringList lstStatus;
    std::vector<int> vecCounts;
    bool bButtonOffered = false;
    EventProbe probe([&] {
        if (!bInClick)
            return;
        if (lstStatus.isEmpty() || lstStatus.back() != Status())
            lstStatus << Status();
        const int nCount = RunningField().toInt();
        if (vecCounts.empty() || vecCounts.back() != nCount)
            vecCounts.push_back(nCount);
        bButtonOffered = bButtonOffered || Control<QPushButton>("buttonStart")->isEnabled() ||
                         Control<QPushButton>("buttonStop")->isEnabled();
    });
    bInClick = true;
    Click("buttonStop");
    bInClick = false;

    EXPECT_LT(probe.Longest().count(), kLongestEventGapMs);
    EXPECT_LE(probe.LongGaps(), kLongEventGapsAllowed);
    ASSERT_FALSE(lstStatus.isEmpty());
    EXPECT_TRUE(lstStatus.front().startsWith("Stopping... ")) << lstStatus.front().toStdString();
    EXPECT_TRUE(lstStatus.contains("Stopping... 1 of 10 workers still running."))
        << lstStatus.join('\n').toStdString();
    // The count went down while the window waited, one worker at a time.
    EXPECT_GT(vecCounts.size(), 2u);
    EXPECT_TRUE(std::is_sorted(vecCounts.rbegin(), vecCounts.rend()));
    EXPECT_FALSE(bButtonOffered);
    EXPECT_EQ(Status(), "Stopped 10 workers; the last line, in bold, is the final text.");
    for (int nThread = 1; nThread <= 10; ++nThread)
        EXPECT_EQ(CountLines(QStringLiteral("Thread %1 ends!").arg(nThread)), 1) << nThread;
    EXPECT_EQ(RunningField(), QStringLiteral("0"));
}

TEST_F(ThreadHostTest, ThePluginPathIsResolvedWhenTheDialogIsMade)
{
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral(THREADHOST_DIR)));
    m_pDlg = std::make_unique<CThreadHostDlg>();
    EXPECT_EQ(QFileInfo(QString::fromStdString(m_pDlg->GetSettings().strPluginPath)).canonicalFilePath(),
              QFileInfo(QStringLiteral(PLFLIPSLOW_PATH)).canonicalFilePath());
    EXPECT_TRUE(QDir::isAbsolutePath(QString::fromStdString(m_pDlg->GetSettings().strPluginPath)));
    // Whatever changes the directory before the plug-in is loaded does not move it.
    const TOV::Test::tvcScratchFolder elsewhere("tovThreadHostTest");
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(elsewhere.Path().u8string())));
    m_pDlg->show();
    EXPECT_EQ(PluginField(), QStringLiteral("plFlipSlow"));
}

// A worker that cannot run ends at once and the status line says why; a second start gets
// number 1 again.
struct EndsAtOnceCase {
    const char* pszName;
    const char* pszPluginPath; // null: the program's own path, from a folder without plug-ins
    const char* pszInput;
    const char* pszPluginField;
    const char* pszOpenStatus; // how the status begins once the dialog is open
    const char* pszEndStatus;  // how it begins after the end line
};

void PrintTo(const EndsAtOnceCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class EndsAtOnce : public ThreadHostTest, public ::testing::WithParamInterface<EndsAtOnceCase> {};

TEST_P(EndsAtOnce, EveryStartEndsItsWorkerWithoutARunAndSaysWhy)
{
    const EndsAtOnceCase& c = GetParam();
    Settings settings = QuickSettings(c.pszPluginPath != nullptr ? c.pszPluginPath : "");
    const TOV::Test::tvcScratchFolder scratch("tovThreadHostTest");
    const QString strScratchPath = QString::fromStdString(scratch.Path().u8string());
    if (c.pszPluginPath == nullptr) {
        // Started where ../plugins/plFlipSlow.so is missing.
        settings.strPluginPath = Settings().strPluginPath;
        ASSERT_FALSE(scratch.Path().empty());
        ASSERT_TRUE(QDir(strScratchPath).mkpath("bin"));
        ASSERT_TRUE(QDir::setCurrent(strScratchPath + "/bin"));
    }
    Open(settings);
    // Where the program started, as the dialog resolved its plug-in path.
    const QString strScratch = QDir(strScratchPath).canonicalPath();
    const QString strOpenStatus = QString::fromUtf8(c.pszOpenStatus).replace("<scratch>", strScratch);
    const QString strEndStatus = QString::fromUtf8(c.pszEndStatus).replace("<scratch>", strScratch);
    EXPECT_EQ(PluginField(), QString::fromLatin1(c.pszPluginField));
    EXPECT_TRUE(Status().startsWith(strOpenStatus)) << Status().toStdString();
    SetInput(c.pszInput);
    for (int nStart = 1; nStart <= 2; ++nStart) {
        SCOPED_TRACE(nStart);
        Click("buttonStart");
        ASSERT_TRUE(WaitUntil([&] { return CountLines(QStringLiteral("Thread 1 ends!")) == nStart; }));
        EXPECT_EQ(RunningField(), QStringLiteral("0"));
        ASSERT_TRUE(WaitUntil([] { return g_nThreads == 0; }));
        EXPECT_TRUE(Status().startsWith(strEndStatus)) << Status().toStdString();
        // The end line keeps the reason in its tooltip.
        EXPECT_TRUE(List()->item(List()->count() - 1)->toolTip().contains("ended at once"));
    }
    EXPECT_TRUE(RunLines().empty());
    EXPECT_EQ(Lines().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    ThreadHost, EndsAtOnce,
    ::testing::Values(EndsAtOnceCase{"EmptyInput", FXFLIPQUICK_PATH, "", "fxFlipQuick",
                                     "Loaded fxFlipQuick from ",
                                     "Thread 1 ended at once: the input is empty."},
                      EndsAtOnceCase{"PluginMissing", nullptr, "abc", "",
                                     "Plug-in missing: <scratch>/plugins/plFlipSlow.so: ",
                                     "Thread 1 ended at once: no plug-in is loaded (plug-in missing: "
                                     "<scratch>/plugins/plFlipSlow.so: "},
                      EndsAtOnceCase{"NotAPlugin", FXORDINARY_PATH, "abc", "",
                                     FXORDINARY_PATH " is not a plug-in",
                                     "Thread 1 ended at once: the plug-in's run failed ("}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ThreadHostTest, AnEleventhStartStartsNothingButReplacesTheText)
{
    Open(QuickSettings(FXFLIPQUICK_PATH));
    SetInput("abc");
    for (int i = 0; i < 10; ++i)
        Click("buttonStart");
    EXPECT_EQ(RunningField(), QStringLiteral("10"));
    EXPECT_EQ(g_nThreads, 10);

    SetInput("wxyz");
    Click("buttonStart");
    EXPECT_EQ(RunningField(), QStringLiteral("10"));
    EXPECT_EQ(g_nThreads, 10);
    EXPECT_TRUE(g_bRunning);
    {
        TOV::tvcThreadLock lock(&g_PluginServer, true);
        const std::string strShared = g_szShared;
        EXPECT_TRUE(strShared == "wxyz" || strShared == "zyxw") << strShared;
    }
    // Results queued before the replacement still show the old text; the later ones the new.
    ASSERT_TRUE(WaitUntil([&] { return !RunLines().empty() && RunLines().back().strText.size() == 4; }));

    Click("buttonStop");
    for (int nThread = 1; nThread <= 10; ++nThread)
        EXPECT_EQ(CountLines(QStringLiteral("Thread %1 ends!").arg(nThread)), 1) << nThread;
    for (const RunLine& run : RunLines()) {
        EXPECT_GE(run.nThread, 1);
        EXPECT_LE(run.nThread, 10);
    }
    EXPECT_EQ(RunningField(), QStringLiteral("0"));
    EXPECT_EQ(g_nThreads, 0);

    // A start after the stop runs again, numbered from 1.
    List()->clear();
    Click("buttonStart");
    ASSERT_TRUE(WaitUntil([&] { return !RunLines().empty(); }));
    EXPECT_EQ(RunLines().front().nThread, 1);
    Click("buttonStop");
    EXPECT_EQ(CountLines(QStringLiteral("Thread 1 ends!")), 1);
}

TEST_F(ThreadHostTest, TenWorkersNeverReportAHalfReversedText)
{
    Open(QuickSettings(FXFLIPQUICK_PATH));
    const std::string strInput = "abcdefghijklmnop";
    SetInput(strInput);
    for (int i = 0; i < 10; ++i)
        Click("buttonStart");
    ASSERT_TRUE(WaitUntil([&] { return RunLines().size() >= 150; }));
    Click("buttonStop");

    const std::vector<RunLine> runs = RunLines();
    std::vector<bool> seen(11, false);
    int nRepeats = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(runs[i].strText == strInput || runs[i].strText == Reversed(strInput)) << runs[i].strText;
        seen.at(static_cast<std::size_t>(runs[i].nThread)) = true;
        if (i > 0 && runs[i].strText == runs[i - 1].strText)
            ++nRepeats;
    }
    // Runs take turns on one text, so consecutive lines alternate; only a start, which puts
    // the typed text back, lets a result repeat.
    EXPECT_LE(nRepeats, 10);
    for (int nThread = 1; nThread <= 10; ++nThread)
        EXPECT_TRUE(seen[static_cast<std::size_t>(nThread)]) << nThread;
}

TEST_F(ThreadHostTest, AStartWhileRunningNeverMixesTwoTexts)
{
    Settings settings = QuickSettings(FXFLIPQUICK_PATH);
    settings.nPassPauseSpanMs = 2; // the lock is busy nearly all the time
    settings.nStartPauseMs = 30;
    Open(settings);
    const std::string strFirst = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string strSecond = "ZYXWVU";
    SetInput(strFirst);
    Click("buttonStart");
    for (int i = 0; i < 8; ++i) {
        SetInput(i % 2 == 0 ? strSecond : strFirst);
        Click("buttonStart");
    }
    ASSERT_TRUE(WaitUntil([&] { return RunLines().size() >= 9; }));
    Click("buttonStop");

    const std::vector<RunLine> runs = RunLines();
    for (const RunLine& run : runs)
        EXPECT_TRUE(run.strText == strFirst || run.strText == Reversed(strFirst) ||
                    run.strText == strSecond || run.strText == Reversed(strSecond))
            << run.strText;
}

// The shared text keeps at most 259 characters and always ends inside its buffer; a shorter
// text leaves nothing of a longer one behind.
struct SharedTextCase {
    const char* pszName;
    std::vector<std::string> inputs; // started in turn
    std::string strExpected;
};

void PrintTo(const SharedTextCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class SharedText : public ThreadHostTest, public ::testing::WithParamInterface<SharedTextCase> {};

TEST_P(SharedText, HoldsTheLastStartsTextCutTo259Characters)
{
    const SharedTextCase& c = GetParam();
    // Without a plug-in nothing rewrites the text, so Stop shows what the start stored.
    Open(QuickSettings("../plugins/noSuchPlugin.so"));
    for (const std::string& strInput : c.inputs) {
        SetInput(strInput);
        Click("buttonStart");
    }
    Click("buttonStop");
    EXPECT_EQ(Lines().back().toLatin1().toStdString(), c.strExpected);
    EXPECT_EQ(g_szShared[kSharedTextSize - 1], '\0');
    EXPECT_EQ(std::strlen(g_szShared), c.strExpected.size());
}

INSTANTIATE_TEST_SUITE_P(
    ThreadHost, SharedText,
    ::testing::Values(SharedTextCase{"Short", {"abc"}, "abc"},
                      SharedTextCase{"Latin1",
                                     {"Gr\xfc\xdf"
                                      "e"},
                                     "Gr\xfc\xdf"
                                     "e"},
                      SharedTextCase{"Exactly259", {std::string(259, 'x')}, std::string(259, 'x')},
                      SharedTextCase{"Of260", {std::string(259, 'y') + "z"}, std::string(259, 'y')},
                      SharedTextCase{"Of300", {std::string(300, 'q')}, std::string(259, 'q')},
                      SharedTextCase{"LongThenShort", {std::string(300, 'q'), "ab"}, "ab"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ThreadHostTest, ClosingWhileWorkersRunWaitsForEveryEndThenPauses)
{
    Settings settings = QuickSettings(FXFLIPQUICK_PATH);
    settings.nClosePauseMs = 1200;
    Open(settings);
    SetInput("abcdef");
    for (int i = 0; i < 3; ++i)
        Click("buttonStart");
    ASSERT_TRUE(WaitUntil([&] { return RunLines().size() >= 3; }));

    const auto start = std::chrono::steady_clock::now();
    QTest::keyClick(m_pDlg.get(), Qt::Key_Escape);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));

    EXPECT_FALSE(m_pDlg->isVisible());
    EXPECT_EQ(m_pDlg->result(), QDialog::Rejected);
    for (int nThread = 1; nThread <= 3; ++nThread)
        EXPECT_EQ(CountLines(QStringLiteral("Thread %1 ends!").arg(nThread)), 1) << nThread;
    EXPECT_EQ(g_nThreads, 0);
    EXPECT_FALSE(g_bRunning);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
