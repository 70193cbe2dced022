// Writes two pictures of the workbench dialog: after Load all plugins following Load plugins from
// path, and after a chain run over the example plug-ins followed by Load plugin on a file that is
// no module; exits non-zero when the dialog does not show the expected result.
#include <cstdio>
#include <memory>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "CStatusLine.h"
#include "CWorkbenchApp.h"
#include "CWorkbenchDlg.h"
#include "CWorkbenchPrompts.h"
#include "tovScratchFolder.h"

namespace {

// The choosers answer with one prepared file and one prepared folder; nothing else is asked.
class ScriptedPrompts : public CWorkbenchPrompts {
public:
    ScriptedPrompts(QString strFile, QString strFolder)
        : m_strFile(std::move(strFile)), m_strFolder(std::move(strFolder))
    {
    }
    QString ChooseFile(QWidget*, const QString&) override { return m_strFile; }
    QString ChooseFolder(const QString&) override { return m_strFolder; }
    void ShowError(QWidget*, const QString&) override {}

private:
    QString m_strFile;
    QString m_strFolder;
};

bool ClickEntry(QListWidget* pList, const QString& strName, Qt::KeyboardModifiers modifiers)
{
    const QList<QListWidgetItem*> items = pList->findItems(strName, Qt::MatchExactly);
    if (items.isEmpty()) {
        std::fprintf(stderr, "%s is not listed\n", qPrintable(strName));
        return false;
    }
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, modifiers,
                      pList->visualItemRect(items.front()).center());
    return true;
}

bool Save(QWidget* pDialog, const char* pszPicture)
{
    QCoreApplication::processEvents();
    if (!pDialog->grab().save(QString::fromLocal8Bit(pszPicture), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", pszPicture);
        return false;
    }
    std::printf("%s: %dx%d\n", pszPicture, pDialog->width(), pDialog->height());
    return true;
}

bool StatusBegins(const CStatusLine* pStatus, const QString& strBeginning)
{
    if (pStatus->GetMessage().startsWith(strBeginning))
        return true;
    std::fprintf(stderr, "the status line says \"%s\", not \"%s...\"\n", qPrintable(pStatus->GetMessage()),
                 qPrintable(strBeginning));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    CWorkbenchApp app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <after-load-all.png> <after-refused-file.png>\n", argv[0]);
        return 2;
    }
    const TOV::Test::tvcScratchFolder scratch("tovWorkbenchScreenshot");
    const QString strScratch = QString::fromStdString(scratch.Path().u8string());
    const QString strText = strScratch + QStringLiteral("/notes.so");
    QFile text(strText);
    if (scratch.Path().empty() || !text.open(QIODevice::WriteOnly) || text.write("Just some notes.\n") < 0)
        return 1;
    text.close();
    // A folder of its own holding one of the examples, for Load plugins from path.
    const QString strChosen = strScratch + QStringLiteral("/chosen");
    const QString strPlugins = QStringLiteral(SCREENSHOT_PROGRAM_DIR "/../plugins");
    if (!QDir().mkpath(strChosen) ||
        !QFile::copy(strPlugins + QStringLiteral("/plFlip") + QString::fromLatin1(TOV::g_szModuleSuffix),
                     strChosen + QStringLiteral("/plFlip") + QString::fromLatin1(TOV::g_szModuleSuffix)))
        return 1;
    // Where the programs stand, so that "../plugins" names the example plug-ins.
    QDir::setCurrent(QStringLiteral(SCREENSHOT_PROGRAM_DIR));

    CWorkbenchDlg dlg(std::make_unique<ScriptedPrompts>(strText, strChosen));
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg))
        return 1;
    auto* pLoadAll = dlg.findChild<QAction*>(QStringLiteral("actionLoadAll"));
    auto* pLoadPlugin = dlg.findChild<QAction*>(QStringLiteral("actionLoadPlugin"));
    auto* pLoadFromPath = dlg.findChild<QAction*>(QStringLiteral("actionLoadFromPath"));
    auto* pList = dlg.findChild<QListWidget*>(QStringLiteral("pluginList"));
    auto* pInput = dlg.findChild<QLineEdit*>(QStringLiteral("inputField"));
    auto* pOutput = dlg.findChild<QPlainTextEdit*>(QStringLiteral("outputField"));
    auto* pOK = dlg.findChild<QPushButton*>(QStringLiteral("okButton"));
    auto* pStatus = dlg.findChild<CStatusLine*>(QStringLiteral("statusLine"));
    if (!pLoadAll || !pLoadPlugin || !pLoadFromPath || !pList || !pInput || !pOutput || !pOK || !pStatus)
        return 1;

    // The scan of the chosen folder makes it current; Load all still finds the examples.
    pLoadFromPath->trigger();
    if (!StatusBegins(pStatus, QStringLiteral("1 plug-in loaded from ")))
        return 1;
    pLoadAll->trigger();
    const QString strLoaded = QStringLiteral("Unloaded 1 plug-in, then loaded 7 plug-ins from %1.")
                                  .arg(QString::fromStdString(dlg.GetPluginDirectory()));
    if (!StatusBegins(pStatus, strLoaded) || !Save(&dlg, argv[1]))
        return 1;

    if (!ClickEntry(pList, "plUpcase", Qt::NoModifier) || !ClickEntry(pList, "plFlip", Qt::ControlModifier))
        return 1;
    QTest::keyClicks(pInput, QStringLiteral("Hello, Plug-in World!"));
    QTest::mouseClick(pOK, Qt::LeftButton);
    const QString strExpected = QStringLiteral("!DLROW NI-GULP ,OLLEH");
    if (pOutput->toPlainText() != strExpected) {
        std::fprintf(stderr, "the chain gave \"%s\", not \"%s\"\n", qPrintable(pOutput->toPlainText()),
                     qPrintable(strExpected));
        return 1;
    }
    pLoadPlugin->trigger();
    if (!StatusBegins(pStatus, QStringLiteral("Refused notes.so: not an ELF file")) || !Save(&dlg, argv[2]))
        return 1;
    dlg.reject(); // unloads the plug-ins, as closing the window does
    return 0;
}
