// CWorkbenchApp: the workbench program's application object; runs the dialog and ends.
#ifndef TOV_CWORKBENCHAPP_H
#define TOV_CWORKBENCHAPP_H

#include <QApplication>

// One per process, created by main before anything else of Qt is used.
class CWorkbenchApp : public QApplication {
    Q_OBJECT

public:
    CWorkbenchApp(int& argc, char** argv);

    // Makes the program's folder current, so that "../plugins" names the plug-in folder
    // beside it wherever the program was started from, and runs the dialog modally.
    // Returns false, as there is no event loop left to enter once the dialog has ended.
    bool InitInstance();
};

#endif
