// CWorkbenchPrompts: the modal windows the workbench asks the user through, replaceable in tests.
#ifndef TOV_CWORKBENCHPROMPTS_H
#define TOV_CWORKBENCHPROMPTS_H

#include <QString>

class QWidget;

// The dialog calls these on its one interface thread; each returns only when the user has
// answered, so a replacement that answers at once keeps the dialog's logic unchanged.
class CWorkbenchPrompts {
public:
    virtual ~CWorkbenchPrompts();

    // An open-file chooser over pParent offering strFilter (Qt's ";;"-separated form, the
    // first one selected). Returns the chosen file's full path, which need not exist;
    // empty when the user cancels.
    virtual QString ChooseFile(QWidget* pParent, const QString& strFilter) = 0;
    // A folder chooser without an owner window, titled strTitle, that cannot create
    // folders. Returns the chosen folder's path; empty when the user cancels.
    virtual QString ChooseFolder(const QString& strTitle) = 0;
    // A message box over pParent with the error icon and one OK button.
    virtual void ShowError(QWidget* pParent, const QString& strText) = 0;
};

#endif
