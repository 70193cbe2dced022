// PluginThreadProc: the thread host's worker, which runs plug-in 0 on the shared text until stopped.
#ifndef THREADHOST_PLUGINTHREADPROC_H
#define THREADHOST_PLUGINTHREADPROC_H

class CThreadHostDlg;

// Runs on its own thread. Reports every run to pDlg with WM_THREAD_RUNS and its end with
// WM_THREAD_ENDS, which waits until pDlg has handled it; then it counts itself out of
// g_nThreads. Holds the server's lock for each read-run-copy pass, never while it waits
// for the dialog. bInputEmpty is the dialog's input as the Start command saw it. A worker that
// ends for any other reason than being stopped says why in its end notice.
// Returns -1 when it ended at once on an empty input, 0 otherwise.
int PluginThreadProc(CThreadHostDlg* pDlg, int nThread, bool bInputEmpty);

#endif
