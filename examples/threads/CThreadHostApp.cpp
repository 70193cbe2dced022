// CThreadHostApp: start-up of the thread host.
#include "CThreadHostApp.h"

#include <QDir>

#include "CThreadHostDlg.h"

// Names the application and runs its one dialog.
CThreadHostApp::CThreadHostApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("ThreadHost"));
}

bool CThreadHostApp::InitInstance()
{
    // Must come first: the dialog's constructor resolves its relative plug-in path against this
    // folder.
    QDir::setCurrent(applicationDirPath());
    CThreadHostDlg dlg;
    dlg.exec();
    return false;
}
