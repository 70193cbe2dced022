// CWorkbenchQtPrompts: the workbench's prompts as real Qt file choosers and message boxes.
#ifndef TOV_CWORKBENCHQTPROMPTS_H
#define TOV_CWORKBENCHQTPROMPTS_H

#include "CWorkbenchPrompts.h"

// Every call runs a modal window and returns when it closes.
class CWorkbenchQtPrompts : public CWorkbenchPrompts {
public:
    QString ChooseFile(QWidget* pParent, const QString& strFilter) override;
    QString ChooseFolder(const QString& strTitle) override;
    void ShowError(QWidget* pParent, const QString& strText) override;
};

#endif
