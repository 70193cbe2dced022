// CWorkbenchQtPrompts: QFileDialog for the two choosers, QMessageBox for the error.
#include "CWorkbenchQtPrompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QToolButton>

std::unique_ptr<QFileDialog> CWorkbenchQtPrompts::CreateFileChooser(QWidget* pParent,
                                                                    const QString& strFilter)
{
    auto pDialog = std::make_unique<QFileDialog>(pParent, QString(), QString(), strFilter);
    pDialog->setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile, not ExistingFile: a typed name that does not exist is handed on to the
    // loader, which refuses it on its own.
    pDialog->setFileMode(QFileDialog::AnyFile);
    return pDialog;
}

std::unique_ptr<QFileDialog> CWorkbenchQtPrompts::CreateFolderChooser(const QString& strTitle)
{
    // Qt's own dialog, not the desktop's: only it can be kept from creating folders.
    // ReadOnly disables its new-folder, rename and delete commands; the button is hidden
    // as well, found by the name Qt gives it.
    auto pDialog = std::make_unique<QFileDialog>(nullptr, strTitle);
    pDialog->setFileMode(QFileDialog::Directory);
    pDialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    if (auto* pNewFolder = pDialog->findChild<QToolButton*>(QStringLiteral("newFolderButton")))
        pNewFolder->hide();
    return pDialog;
}

QString CWorkbenchQtPrompts::ChooseFile(QWidget* pParent, const QString& strFilter)
{
    const std::unique_ptr<QFileDialog> pDialog = CreateFileChooser(pParent, strFilter);
    if (pDialog->exec() != QDialog::Accepted)
        return QString();
    return pDialog->selectedFiles().value(0);
}

QString CWorkbenchQtPrompts::ChooseFolder(const QString& strTitle)
{
    const std::unique_ptr<QFileDialog> pDialog = CreateFolderChooser(strTitle);
    if (pDialog->exec() != QDialog::Accepted)
        return QString();
    return pDialog->selectedFiles().value(0);
}

void CWorkbenchQtPrompts::ShowError(QWidget* pParent, const QString& strText)
{
    QMessageBox::critical(pParent, QCoreApplication::applicationName(), strText);
}
