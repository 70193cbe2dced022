// CThreadHostDlg: the "ThreadHost" dialog, which starts up to ten workers on one plug-in and lists their
// results.
#ifndef THREADHOST_CTHREADHOSTDLG_H
#define THREADHOST_CTHREADHOSTDLG_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QIcon>
#include <QString>

#include <tov/tvcMutex.h>

class CListBoxDelegate;
class CStatusLine;
class QEvent;
class QLineEdit;
class QListWidget;
class QPushButton;
class QShowEvent;
class QThread;
class QTimer;

namespace TOV {
class tvcThreadLock;
}

// Lockable like every object of the framework, although nothing here takes its own lock:
// every lock the thread host takes is the server's. Lives on the interface thread; workers
// reach it only through queued events and the read-only settings. The status line at the
// bottom says what each command did and why a worker ended when it was not stopped.
// The window never stops answering: its pauses, its waits for the workers and for the
// server's lock all run the event loop; Start and Stop are offered except while it waits for the workers.
class CThreadHostDlg : public QDialog, public TOV::tvcMutex {
    Q_OBJECT

public:
    // The plug-in and the pauses; the defaults are the program's own.
    struct tvsSettings {
        // A relative path is resolved against the current directory when the dialog is
        // constructed, once: whatever changes the directory later does not move the plug-in.
        std::string strPluginPath;
        int nStartPauseMs = 500;    // after each start that started a worker
        int nPassPauseSpanMs = 100; // a worker pauses rand() % span after each pass
        int nLockRetryMs = 10;      // between a worker's attempts at the server's lock
        int nStopPollMs = 10;       // between checks while waiting for the workers to end
        int nClosePauseMs = 1200;   // before closing, when workers were running
        // Linux: the nice value each worker gives itself (Qt's lowest thread priority changes
        // nothing there); 0 leaves it as the program's. Tests of the logic run at 0, so that a
        // busy machine does not starve them.
        int nWorkerNice = 10;

        tvsSettings();
    };

    explicit CThreadHostDlg(QWidget* pParent = nullptr);
    explicit CThreadHostDlg(const tvsSettings& settings, QWidget* pParent = nullptr);
    // Stops the workers and waits until every one has ended.
    ~CThreadHostDlg() override;

    const tvsSettings& GetSettings() const { return m_Settings; }

    // The cancel command (Escape, the close box): stops the workers, waits until every one
    // has ended, pauses when any had been running, then closes.
    void reject() override;

protected:
    // Loads the plug-in and shows its name; runs when the dialog is first shown.
    virtual bool OnInitDialog();
    void showEvent(QShowEvent* pEvent) override;
    void customEvent(QEvent* pEvent) override;

    void OnStartThread();
    void OnStop();
    void OnClear();
    void OnThreadRuns(std::uint32_t wParam, const std::string& strText);
    void OnThreadEnds(std::uint32_t wParam, const std::string& strReason = std::string());

    // true copies the controls into the members, false the members into the controls.
    void UpdateData(bool bSaveAndValidate);

private:
    // What the dialog is waiting for, if anything; Start and Stop stay disabled while it waits
    // for the workers or the close pause.
    enum class WaitFor { Nothing, StartPause, Workers, ClosePause };
    // A worker's message whose line is not in the list yet: result lines wait for the server's
    // lock, and every line keeps its place behind those before it.
    struct PendingLine {
        bool bRuns;           // a result, else an end notice
        std::uint32_t wParam; // as the message carried it
        std::string strText;  // the result, or why the worker ended
    };

    // Waits, still handling the workers' messages, until every worker has handled its end
    // notice, its lines are listed and its thread has finished.
    void WaitForWorkers();
    // Runs the event loop for nMilliseconds: the window paints and answers meanwhile.
    void PauseHandlingEvents(int nMilliseconds);
    // Runs the event loop until fnDone() holds, asking every nPollMs milliseconds.
    void WaitHandlingEvents(const std::function<bool()>& fnDone, int nPollMs);
    // Takes the server's lock for the interface thread; while a run holds it, events go on.
    void LockServerHandlingEvents(TOV::tvcThreadLock& rLock);
    // Lists the pending lines in order, as far as the server's lock can be had at once;
    // the rest follow on a timer.
    void FlushPendingLines();
    void AddRunLine(std::uint32_t wParam, const std::string& strText);
    void AddEndLine(std::uint32_t wParam, const std::string& strReason);
    // Enables Start and Stop as they can act now.
    void UpdateButtons();
    // "Stopping..." with the workers still running.
    void ShowWaitStatus();
    void ReapFinishedWorkers();
    // Puts the text column of the output list behind the widest "Thread 10 runs plugin NAME:".
    void UpdateTabStop();

    tvsSettings m_Settings;
    bool m_bInitialized = false;
    std::vector<std::unique_ptr<QThread>> m_vecWorkers;
    WaitFor m_eWaitFor = WaitFor::Nothing;
    std::deque<PendingLine> m_queLines;
    QTimer* m_pFlushTimer;
    // Presses of Start during a start's pause: each starts one more worker after it, in turn.
    int m_nQueuedStarts = 0;
    // The workers that a stop or the close waits for, for the status line.
    int m_nStopping = 0;
    bool m_bClosing = false;
    // Whether the pending lines count in g_nInterfaceWaits.
    bool m_bAskingForLock = false;

    QIcon m_hIcon;
    QString m_strPlugin;
    QString m_strInput;
    // Workers whose end notice is not handled yet; counted on the interface thread only.
    int m_nRunning = 0;

    QLineEdit* m_pEditPlugin;
    QLineEdit* m_pEditInput;
    QListWidget* m_listOutput;
    QPushButton* m_pButtonStart;
    QPushButton* m_pButtonStop;
    QPushButton* m_pButtonClear;
    QLineEdit* m_pEditRunning;
    CListBoxDelegate* m_pOutputDelegate;
    CStatusLine* m_pStatusLine;
    // Why the plug-in cannot run, when its loading at the start went wrong; empty otherwise.
    QString m_strLoadProblem;
};

#endif
