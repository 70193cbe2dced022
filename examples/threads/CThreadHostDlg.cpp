// CThreadHostDlg: the thread host's dialog, its commands and its handling of the workers' messages.
#include "CThreadHostDlg.h"

#include <algorithm>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <tov/tvcThreadLock.h>

#include "CListBoxDelegate.h"
#include "CStatusLine.h"
#include "CThreadMessage.h"
#include "PluginThreadProc.h"
#include "ThreadHostGlobals.h"
#include "tovCopyCommand.h"
#include "tovHostText.h"
#include "tovNoteText.h"

namespace {

// Ten workers at most.
constexpr int kMaxWorkers = 10;

// The dialog's layout in dialog units of the reference font, turned into pixels.
constexpr int DluX(int n)
{
    return n * 3 / 2;
}
constexpr int DluY(int n)
{
    return n * 13 / 8;
}

// The shared text is 8-bit: each Latin-1 character is one byte, so the byte-wise plug-ins
// transform characters, and a cut after kSharedTextSize - 1 bytes is a cut after as many
// characters. Characters outside Latin-1 become '?' (tovHostUi::ToPluginText).
QString FromNarrow(const char* psz)
{
    return QString::fromLatin1(psz);
}

QString Quoted(const QString& str)
{
    return QStringLiteral("\u201C%1\u201D").arg(str);
}

// A relative path names a file relative to the current directory as it is now.
std::string Resolved(const std::string& strPath)
{
    if (strPath.empty())
        return strPath;
    const QString strName = QFile::decodeName(QByteArray::fromStdString(strPath));
    if (!QDir::isRelativePath(strName))
        return strPath;
    return QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(strName))).toStdString();
}

bool Taken(std::int32_t lResult)
{
    // 128: the last owner died holding the lock, which is the caller's now all the same.
    return lResult == TOV::tvlAcquired || lResult == TOV::tvlAbandoned;
}

} // namespace

CThreadHostDlg::tvsSettings::tvsSettings()
    : strPluginPath(std::string("../plugins/plFlipSlow") + TOV::g_szModuleSuffix)
{
}

CThreadHostDlg::CThreadHostDlg(QWidget* pParent) : CThreadHostDlg(tvsSettings(), pParent) {}

CThreadHostDlg::CThreadHostDlg(const tvsSettings& settings, QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_Settings(settings), m_hIcon(QStringLiteral(":/ThreadHost/ThreadHost.png"))
{
    // Resolved now: a later change of directory must not make the plug-in path name another file.
    m_Settings.strPluginPath = Resolved(settings.strPluginPath);
    setWindowTitle(QStringLiteral("ThreadHost"));

    m_pEditPlugin = new QLineEdit(this);
    m_pEditPlugin->setObjectName(QStringLiteral("editPlugin"));
    m_pEditPlugin->setReadOnly(true);
    m_pEditPlugin->setPlaceholderText(QStringLiteral("(no plug-in loaded)"));
    m_pEditInput = new QLineEdit(this);
    m_pEditInput->setObjectName(QStringLiteral("editInput"));
    m_listOutput = new QListWidget(this);
    m_listOutput->setObjectName(QStringLiteral("listOutput"));
    // Tabs expand to one stop behind the widest result prefix, so the texts form one column;
    // a text longer than the list can be scrolled to.
    m_pOutputDelegate = new CListBoxDelegate(DluX(32), CListBoxDelegate::tvoScroll, m_listOutput);
    m_listOutput->setItemDelegate(m_pOutputDelegate);
    m_listOutput->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tovHostUi::AddCopyCommand(m_listOutput);
    m_pButtonStart = new QPushButton(QStringLiteral("&Start Thread"), this);
    m_pButtonStart->setObjectName(QStringLiteral("buttonStart"));
    m_pButtonStart->setDefault(true);
    m_pButtonStop = new QPushButton(QStringLiteral("S&top"), this);
    m_pButtonStop->setObjectName(QStringLiteral("buttonStop"));
    m_pButtonClear = new QPushButton(QStringLiteral("&Clear"), this);
    m_pButtonClear->setObjectName(QStringLiteral("buttonClear"));
    m_pEditRunning = new QLineEdit(this);
    m_pEditRunning->setObjectName(QStringLiteral("editRunning"));
    m_pEditRunning->setReadOnly(true);
    m_pEditRunning->setValidator(new QIntValidator(0, kMaxWorkers, m_pEditRunning));
    m_pEditRunning->setFixedWidth(DluX(40));

    auto* pPluginLabel = new QLabel(QStringLiteral("Plugin"), this);
    pPluginLabel->setBuddy(m_pEditPlugin);
    auto* pInputLabel = new QLabel(QStringLiteral("Input"), this);
    pInputLabel->setBuddy(m_pEditInput);
    auto* pOutputLabel = new QLabel(QStringLiteral("Output from threads"), this);
    pOutputLabel->setBuddy(m_listOutput);

    auto* pGrid = new QGridLayout(this);
    pGrid->setContentsMargins(DluX(7), DluY(6), DluX(12), DluY(5));
    pGrid->addWidget(pPluginLabel, 0, 0);
    pGrid->addWidget(m_pEditPlugin, 0, 1);
    pGrid->addWidget(pInputLabel, 1, 0);
    pGrid->addWidget(m_pEditInput, 1, 1);
    // The two fields stop short of the list's right edge, as in the reference layout.
    pGrid->setColumnMinimumWidth(2, DluX(40));
    pGrid->addWidget(pOutputLabel, 2, 0, 1, 3);
    pGrid->addWidget(m_listOutput, 3, 0, 1, 3);
    pGrid->setRowStretch(3, 1);

    auto* pButtons = new QHBoxLayout();
    pButtons->addWidget(m_pButtonStart);
    pButtons->addWidget(m_pButtonStop);
    pButtons->addWidget(m_pButtonClear);
    pButtons->addStretch(1);
    pButtons->addWidget(new QLabel(QStringLiteral("Running threads"), this));
    pButtons->addWidget(m_pEditRunning);
    pGrid->addLayout(pButtons, 4, 0, 1, 3);
    for (QPushButton* pButton : {m_pButtonStart, m_pButtonStop, m_pButtonClear})
        pButton->setMinimumWidth(DluX(50));
    // Below the reference layout, which keeps its size.
    m_pStatusLine = new CStatusLine(this);
    pGrid->addWidget(m_pStatusLine, 5, 0, 1, 3);

    // On a small screen, or at a large scale factor, the list gives up height so that the
    // status line and the buttons stay on the screen.
    QSize size(DluX(320), DluY(270) + m_pStatusLine->sizeHint().height() + pGrid->verticalSpacing());
    if (const QScreen* pScreen = screen()) {
        // The frame's title bar and borders lie outside the dialog's own size.
        const QRect rectFree = pScreen->availableGeometry();
        size = size.boundedTo(QSize(rectFree.width() - DluX(8), rectFree.height() - DluY(24)));
    }
    resize(size.expandedTo(minimumSizeHint()));
    UpdateTabStop();

    connect(m_pButtonStart, &QPushButton::clicked, this, [this] { OnStartThread(); });
    connect(m_pButtonStop, &QPushButton::clicked, this, [this] { OnStop(); });
    connect(m_pButtonClear, &QPushButton::clicked, this, [this] { OnClear(); });

    // Lines whose lock was busy are tried again after a lock retry's pause.
    m_pFlushTimer = new QTimer(this);
    m_pFlushTimer->setSingleShot(true);
    m_pFlushTimer->setInterval(m_Settings.nLockRetryMs);
    connect(m_pFlushTimer, &QTimer::timeout, this, [this] { FlushPendingLines(); });
    UpdateButtons();
}

CThreadHostDlg::~CThreadHostDlg()
{
    // The workers post to this object and wait for it; none may outlive it.
    g_bRunning = false;
    WaitForWorkers();
    if (m_bAskingForLock)
        --g_nInterfaceWaits;
}

void CThreadHostDlg::showEvent(QShowEvent* pEvent)
{
    if (!m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
    }
    QDialog::showEvent(pEvent);
}

bool CThreadHostDlg::OnInitDialog()
{
    setWindowIcon(m_hIcon);

    // Without the plug-in the name stays empty and every worker's first run fails; the result
    // only decides what the status line says.
    const std::int32_t lResult = g_PluginServer.LoadPlugin(m_Settings.strPluginPath, nullptr);
    const std::vector<TOV::tvsPluginNote> vecNotes = g_PluginServer.GetLastReport();
    const std::int32_t lLoaded = g_PluginServer.GetLoadedPlugins();
    g_PluginInfo = g_PluginServer.GetPluginInfo(lLoaded - 1);

    m_strPlugin = FromNarrow(g_PluginInfo.GetName().c_str());
    UpdateData(false);
    UpdateTabStop();

    const QString strPath = tovHostUi::ShownSystemText(m_Settings.strPluginPath);
    const QString strReason = vecNotes.empty() ? QString() : tovHostUi::Reason(vecNotes.back());
    switch (lResult) {
    case TOV::tvrReady:
        m_pStatusLine->SetStatus(QStringLiteral("Loaded %1 from %2.").arg(m_strPlugin, strPath),
                                 tovHostUi::NoteLines(vecNotes));
        break;
    case TOV::tvrDeclined:
        m_pStatusLine->SetStatus(
            QStringLiteral("%1 is loaded, but declined to start (%2).").arg(strPath, strReason),
            tovHostUi::NoteLines(vecNotes));
        break;
    case TOV::tvrNotPlugin:
        m_strLoadProblem = QStringLiteral("%1 is not a plug-in").arg(strPath);
        m_pStatusLine->SetStatus(
            QStringLiteral("%1 (%2): every worker will end at once.").arg(m_strLoadProblem, strReason),
            tovHostUi::NoteLines(vecNotes));
        break;
    default:
        m_strLoadProblem = QStringLiteral("plug-in missing: %1: %2").arg(strPath, strReason);
        m_pStatusLine->SetStatus(
            QStringLiteral("Plug-in missing: %1: %2. Every worker will end at once.").arg(strPath, strReason),
            tovHostUi::NoteLines(vecNotes));
        break;
    }
    m_pEditInput->setFocus();
    return true;
}

void CThreadHostDlg::UpdateData(bool bSaveAndValidate)
{
    if (bSaveAndValidate) {
        m_strPlugin = m_pEditPlugin->text();
        m_strInput = m_pEditInput->text();
        m_nRunning = m_pEditRunning->text().toInt();
    } else {
        m_pEditPlugin->setText(m_strPlugin);
        m_pEditInput->setText(m_strInput);
        m_pEditRunning->setText(QString::number(m_nRunning));
    }
}

void CThreadHostDlg::OnStartThread()
{
    if (m_eWaitFor == WaitFor::StartPause) {
        // Pressed during the pause: each press still starts its worker, once the pause is over.
        ++m_nQueuedStarts;
        m_pStatusLine->SetStatus(QStringLiteral("%1 more %2 after this pause.")
                                     .arg(m_nQueuedStarts)
                                     .arg(m_nQueuedStarts == 1 ? QStringLiteral("start follows")
                                                               : QStringLiteral("starts follow")));
        return;
    }
    if (m_eWaitFor != WaitFor::Nothing)
        return; // offered again once the wait is over
    UpdateData(true);
    m_eWaitFor = WaitFor::StartPause;
    UpdateButtons();

    int nLost = 0;
    QByteArray narrow = tovHostUi::ToPluginText(m_strInput, &nLost);
    const bool bCut = narrow.size() > static_cast<qsizetype>(kSharedTextSize) - 1;
    narrow.truncate(static_cast<qsizetype>(kSharedTextSize) - 1);
    {
        // A run in progress reads and writes the shared text; the server's lock keeps the
        // replacement out of every run.
        TOV::tvcThreadLock lock(&g_PluginServer, false);
        LockServerHandlingEvents(lock);
        std::memset(g_szShared, 0, sizeof g_szShared);
        std::memcpy(g_szShared, narrow.constData(), static_cast<std::size_t>(narrow.size()));
    }
    g_bRunning = true;
    QString strText = Quoted(QString::fromLatin1(narrow)) +
                      (bCut ? QStringLiteral(" (cut to %1 characters)").arg(kSharedTextSize - 1) : QString());
    if (nLost > 0)
        strText += QStringLiteral(" (%1)").arg(tovHostUi::LostCharactersText(nLost));

    if (g_nThreads >= kMaxWorkers) {
        m_pStatusLine->SetStatus(
            QStringLiteral("Ten workers run already: none started; they go on with %1.").arg(strText));
        m_eWaitFor = WaitFor::Nothing;
        UpdateButtons();
        return;
    }
    ReapFinishedWorkers();

    // The number is taken here rather than by the worker: a worker that reads the count
    // itself may see a later start's increment.
    const int nThread = ++g_nThreads;
    std::unique_ptr<QThread> pWorker(QThread::create(PluginThreadProc, this, nThread, m_strInput.isEmpty()));
    // LowestPriority is Qt's counterpart of the lowest normal thread priority;
    // IdlePriority would put the workers below it, only running on an otherwise idle CPU.
    pWorker->start(QThread::LowestPriority);
    m_vecWorkers.push_back(std::move(pWorker));

    ++m_nRunning;
    UpdateData(false);
    m_pStatusLine->SetStatus(
        m_strInput.isEmpty()
            ? QStringLiteral("Started thread %1 on an empty input: it ends at once.").arg(nThread)
            : QStringLiteral("Started thread %1 on %2.").arg(nThread).arg(strText));
    UpdateButtons(); // Stop can act now
    PauseHandlingEvents(m_Settings.nStartPauseMs);
    // A stop or the close may have run meanwhile; they leave the wait to this start.
    if (m_eWaitFor == WaitFor::StartPause)
        m_eWaitFor = WaitFor::Nothing;
    UpdateButtons();
    // The presses made during the pause, one after another, each with its own pause; a stop
    // or the close meanwhile dropped them.
    if (m_nQueuedStarts > 0 && m_eWaitFor == WaitFor::Nothing) {
        --m_nQueuedStarts;
        OnStartThread();
    }
}

void CThreadHostDlg::OnStop()
{
    if (m_eWaitFor == WaitFor::Workers || m_eWaitFor == WaitFor::ClosePause)
        return;
    const WaitFor eOuter = m_eWaitFor;
    const int nWorkers = m_nRunning;
    m_nQueuedStarts = 0; // pressed before this stop: the stop ends what they would start
    g_bRunning = false;
    m_eWaitFor = WaitFor::Workers;
    m_nStopping = nWorkers;
    UpdateButtons();
    ShowWaitStatus();
    WaitForWorkers();
    m_eWaitFor = eOuter;
    UpdateButtons();
    // Every worker has ended, so the shared text can be read without the lock.
    auto* pFinal = new QListWidgetItem(FromNarrow(g_szShared));
    // Marked, and scrolled into view without moving the selection.
    QFont font = pFinal->font();
    font.setBold(true);
    pFinal->setFont(font);
    pFinal->setToolTip(QStringLiteral("The final text: the shared text as the last run left it"));
    m_listOutput->addItem(pFinal);
    m_listOutput->scrollToItem(pFinal);
    // Short enough for the line; the text itself is in the list and in the details.
    const QString strFinal = QStringLiteral("the last line, in bold, is the final text.");
    const QStringList lstDetails{QStringLiteral("Final text: %1").arg(Quoted(pFinal->text()))};
    m_pStatusLine->SetStatus(
        nWorkers > 0
            ? QStringLiteral("Stopped %1 %2; %3")
                  .arg(nWorkers)
                  .arg(nWorkers == 1 ? QStringLiteral("worker") : QStringLiteral("workers"), strFinal)
            : QStringLiteral("No worker was running; %1").arg(strFinal),
        lstDetails);
}

void CThreadHostDlg::OnClear()
{
    m_listOutput->clear();
    m_pStatusLine->SetStatus(QStringLiteral("Output cleared."));
}

void CThreadHostDlg::reject()
{
    if (m_bClosing)
        return; // an Escape during the close's own wait
    m_bClosing = true;
    m_nQueuedStarts = 0;
    const bool bWasRunning = g_bRunning.exchange(false);
    m_eWaitFor = WaitFor::Workers;
    m_nStopping = m_nRunning;
    UpdateButtons();
    if (m_nRunning > 0)
        ShowWaitStatus();
    WaitForWorkers();
    if (bWasRunning) {
        m_eWaitFor = WaitFor::ClosePause;
        m_pStatusLine->SetStatus(QStringLiteral("Closing..."));
        PauseHandlingEvents(m_Settings.nClosePauseMs);
    }
    m_eWaitFor = WaitFor::Nothing;
    UpdateButtons();
    QDialog::reject();
    m_bClosing = false;
}

void CThreadHostDlg::customEvent(QEvent* pEvent)
{
    CThreadMessage::Receive(pEvent);
    if (pEvent->type() == WM_THREAD_RUNS) {
        const auto* pMessage = static_cast<CThreadMessage*>(pEvent);
        OnThreadRuns(pMessage->GetWParam(), pMessage->GetText());
    } else if (pEvent->type() == WM_THREAD_ENDS) {
        const auto* pMessage = static_cast<CThreadMessage*>(pEvent);
        OnThreadEnds(pMessage->GetWParam(), pMessage->GetText());
    } else {
        QDialog::customEvent(pEvent);
    }
}

void CThreadHostDlg::OnThreadRuns(std::uint32_t wParam, const std::string& strText)
{
    m_queLines.push_back({true, wParam, strText});
    // While a retry is due, the lock was busy a moment ago: trying again for every result
    // would keep the interface thread waiting on it, slower than the workers post.
    if (!m_pFlushTimer->isActive())
        FlushPendingLines();
}

void CThreadHostDlg::OnThreadEnds(std::uint32_t wParam, const std::string& strReason)
{
    --m_nRunning;
    // Also puts the text of the last start back into the Input field.
    UpdateData(false);
    m_queLines.push_back({false, wParam, strReason});
    if (!m_pFlushTimer->isActive())
        FlushPendingLines();
    UpdateButtons();
    if (m_eWaitFor == WaitFor::Workers)
        ShowWaitStatus();
}

void CThreadHostDlg::FlushPendingLines()
{
    // A line is formatted only between runs; the lock is tried for 10 ms at most, so a long
    // run never holds the window up.
    TOV::tvcThreadLock lock(&g_PluginServer, false);
    bool bLocked = false;
    while (!m_queLines.empty()) {
        const PendingLine& line = m_queLines.front();
        if (line.bRuns && !bLocked) {
            if (!Taken(lock.TryLock())) {
                if (!m_bAskingForLock) {
                    m_bAskingForLock = true;
                    ++g_nInterfaceWaits;
                }
                m_pFlushTimer->start();
                return;
            }
            bLocked = true;
            if (m_bAskingForLock) {
                m_bAskingForLock = false;
                --g_nInterfaceWaits;
            }
        }
        const PendingLine taken = line;
        m_queLines.pop_front();
        if (taken.bRuns)
            AddRunLine(taken.wParam, taken.strText);
        else
            AddEndLine(taken.wParam, taken.strText);
    }
}

void CThreadHostDlg::AddRunLine(std::uint32_t wParam, const std::string& strText)
{
    const auto lPlugin = static_cast<std::int32_t>(wParam & 0xFFFFu);
    const QString strName = FromNarrow(g_PluginServer.GetSafedPluginInfo(lPlugin).GetName().c_str());
    m_listOutput->addItem(QStringLiteral("Thread %1 runs plugin %2:\t%3")
                              .arg(QString::number(wParam >> 16), strName, FromNarrow(strText.c_str())));
    m_listOutput->setCurrentRow(m_listOutput->count() - 1);
}

void CThreadHostDlg::AddEndLine(std::uint32_t wParam, const std::string& strReason)
{
    auto* pItem = new QListWidgetItem(QStringLiteral("Thread %1 ends!").arg(wParam));
    if (!strReason.empty()) {
        QString strWhy =
            QStringLiteral("Thread %1 ended %2").arg(wParam).arg(tovHostUi::ShownSystemText(strReason));
        if (!m_strLoadProblem.isEmpty())
            strWhy += QStringLiteral(" (%1)").arg(m_strLoadProblem);
        strWhy += QLatin1Char('.');
        pItem->setToolTip(tovHostUi::PlainToolTip(strWhy));
        m_pStatusLine->SetStatus(strWhy);
    }
    m_listOutput->addItem(pItem);
    m_listOutput->setCurrentRow(m_listOutput->count() - 1);
}

void CThreadHostDlg::WaitForWorkers()
{
    const auto done = [this] {
        if (m_nRunning > 0 || !m_queLines.empty())
            return false;
        for (const auto& pWorker : m_vecWorkers)
            if (!pWorker->isFinished())
                return false;
        return true;
    };
    WaitHandlingEvents(done, m_Settings.nStopPollMs);
    for (const auto& pWorker : m_vecWorkers)
        pWorker->wait();
    m_vecWorkers.clear();
}

void CThreadHostDlg::PauseHandlingEvents(int nMilliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(std::max(nMilliseconds, 0), &loop, &QEventLoop::quit);
    loop.exec();
}

void CThreadHostDlg::WaitHandlingEvents(const std::function<bool()>& fnDone, int nPollMs)
{
    if (fnDone())
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(std::max(nPollMs, 1));
    connect(&timer, &QTimer::timeout, &loop, [&] {
        if (fnDone())
            loop.quit();
    });
    timer.start();
    loop.exec();
}

void CThreadHostDlg::LockServerHandlingEvents(TOV::tvcThreadLock& rLock)
{
    ++g_nInterfaceWaits;
    while (!Taken(rLock.TryLock()))
        PauseHandlingEvents(m_Settings.nLockRetryMs);
    --g_nInterfaceWaits;
}

void CThreadHostDlg::UpdateButtons()
{
    // Start also acts with ten workers running (it replaces their text), and during a start's
    // pause (the press starts its worker after the pause).
    const bool bFree = m_eWaitFor == WaitFor::Nothing || m_eWaitFor == WaitFor::StartPause;
    m_pButtonStart->setEnabled(bFree);
    // Stop always acts outside the waits for the workers: with none running it adds the
    // shared text.
    m_pButtonStop->setEnabled(bFree);
    // Each end notice puts the text of the last start back into the Input field: while the
    // workers are waited for, what was typed would be lost, so the field takes no typing then.
    m_pEditInput->setReadOnly(!bFree);
}

void CThreadHostDlg::ShowWaitStatus()
{
    if (m_nRunning <= 0) {
        m_pStatusLine->SetStatus(QStringLiteral("Stopping..."));
        return;
    }
    m_pStatusLine->SetStatus(
        QStringLiteral("Stopping... %1 of %2 %3 still running.")
            .arg(m_nRunning)
            .arg(m_nStopping)
            .arg(m_nStopping == 1 ? QStringLiteral("worker") : QStringLiteral("workers")));
}

void CThreadHostDlg::ReapFinishedWorkers()
{
    for (auto it = m_vecWorkers.begin(); it != m_vecWorkers.end();) {
        if ((*it)->isFinished()) {
            (*it)->wait();
            it = m_vecWorkers.erase(it);
        } else {
            ++it;
        }
    }
}

void CThreadHostDlg::UpdateTabStop()
{
    const QString strWidest = QStringLiteral("Thread %1 runs plugin %2:").arg(kMaxWorkers).arg(m_strPlugin);
    const QFont font = m_listOutput->font();
    m_pOutputDelegate->SetTabStop(m_pOutputDelegate->TextWidth(strWidest, font) +
                                  QFontMetricsF(font).horizontalAdvance(QStringLiteral("    ")));
    m_listOutput->doItemsLayout();
    m_listOutput->viewport()->update();
}
