// Writes a picture of the workbench dialog after Load all plugins and a chain run over the
// example plug-ins; exits non-zero when the dialog does not show the expected result.
#include <cstdio>

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "CWorkbenchApp.h"
#include "CWorkbenchDlg.h"

namespace {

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

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    CWorkbenchApp app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <picture.png>\n", argv[0]);
        return 2;
    }
    // Where the programs stand, so that "../plugins" names the example plug-ins.
    QDir::setCurrent(QStringLiteral(SCREENSHOT_PROGRAM_DIR));

    CWorkbenchDlg dlg;
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg))
        return 1;
    auto* pLoadAll = dlg.findChild<QAction*>(QStringLiteral("actionLoadAll"));
    auto* pList = dlg.findChild<QListWidget*>(QStringLiteral("pluginList"));
    auto* pInput = dlg.findChild<QLineEdit*>(QStringLiteral("inputField"));
    auto* pOutput = dlg.findChild<QPlainTextEdit*>(QStringLiteral("outputField"));
    auto* pOK = dlg.findChild<QPushButton*>(QStringLiteral("okButton"));
    if (!pLoadAll || !pList || !pInput || !pOutput || !pOK)
        return 1;

    pLoadAll->trigger();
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
    QCoreApplication::processEvents();
    if (!dlg.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %dx%d\n", argv[1], dlg.width(), dlg.height());
    dlg.reject(); // unloads the plug-ins, as closing the window does
    return 0;
}
