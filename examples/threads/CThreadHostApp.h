// CThreadHostApp: the thread host's application object, which runs the dialog.
#ifndef THREADHOST_CTHREADHOSTAPP_H
#define THREADHOST_CTHREADHOSTAPP_H

#include <QApplication>

class CThreadHostApp : public QApplication {
    Q_OBJECT

public:
    CThreadHostApp(int& argc, char** argv);

    // Makes the program's own folder current, so that the plug-in path "../plugins/..."
    // names the folder beside it wherever the program was started from, then runs the
    // dialog modally. Returns false: the program ends when the dialog closes.
    bool InitInstance();
};

#endif
