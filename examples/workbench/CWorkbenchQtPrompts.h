// CWorkbenchQtPrompts: the workbench's prompts as real Qt file choosers and message boxes.
#ifndef TOV_CWORKBENCHQTPROMPTS_H
#define TOV_CWORKBENCHQTPROMPTS_H

#include <memory>

#include "CWorkbenchPrompts.h"

class QFileDialog;

// Every call runs a modal window and returns when it closes.
class CWorkbenchQtPrompts : public CWorkbenchPrompts {
public:
    QString ChooseFile(QWidget* pParent, const QString& strFilter) override;
    QString ChooseFolder(const QString& strTitle) override;
    void ShowError(QWidget* pParent, const QString& strText) override;

    // The two choosers, set up but not yet shown; the caller owns them.
    static std::unique_ptr<QFileDialog> CreateFileChooser(QWidget* pParent, const QString& strFilter);
    static std::unique_ptr<QFileDialog> CreateFolderChooser(const QString& strTitle);
};

#endif
