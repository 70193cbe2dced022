// CWorkbenchApp: start-up of DemoHostDll and DemoHost.
#include "CWorkbenchApp.h"

#include <QDir>

#include "CWorkbenchDlg.h"

CWorkbenchApp::CWorkbenchApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool CWorkbenchApp::InitInstance()
{
    QDir::setCurrent(applicationDirPath());
    CWorkbenchDlg dlg;
    setWindowIcon(dlg.windowIcon());
    dlg.exec(); // the result does not matter: every way out has unloaded the plug-ins
    return false;
}
