// CWorkbenchQtPrompts: QFileDialog for the two choosers, QMessageBox for the error.
#include "CWorkbenchQtPrompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QToolButton>

QString CWorkbenchQtPrompts::ChooseFile(QWidget* pParent, const QString& strFilter)
{
    QFileDialog dialog(pParent, QString(), QString(), strFilter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile, not ExistingFile: a typed name that does not exist is handed on to the
    // loader, which refuses it on its own.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

QString CWorkbenchQtPrompts::ChooseFolder(const QString& strTitle)
{
    // Qt's own dialog, not the desktop's: only it can be kept from creating folders.
    // ReadOnly disables its new-folder, rename and delete commands; the button is hidden
    // as well when this Qt version still names it as it always has.
    QFileDialog dialog(nullptr, strTitle);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    if (auto* pNewFolder = dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton")))
        pNewFolder->hide();
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

void CWorkbenchQtPrompts::ShowError(QWidget* pParent, const QString& strText)
{
    QMessageBox::critical(pParent, QCoreApplication::applicationName(), strText);
}
