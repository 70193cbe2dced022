// Saves a picture of the ThreadHost dialog after several workers reported and Stop ended them,
// for the README.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include "CStatusLine.h"
#include "CThreadHostDlg.h"
#include "ThreadHostGlobals.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ThreadHostScreenshot <picture.png>\n");
        return 2;
    }
    const QString strPicture = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));
    // As ThreadHost does: its own folder current, the delivered plug-in by the default path.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    int nResult = 1;
    {
        CThreadHostDlg dlg;
        dlg.show();
        if (dlg.findChild<QLineEdit*>(QStringLiteral("editPlugin"))->text().isEmpty()) {
            std::fprintf(stderr, "ThreadHostScreenshot: plFlipSlow not found beside %s\n", argv[0]);
            return 1;
        }
        dlg.findChild<QLineEdit*>(QStringLiteral("editInput"))->setText(QStringLiteral("Hello, tov"));
        auto* pStart = dlg.findChild<QPushButton*>(QStringLiteral("buttonStart"));
        for (int i = 0; i < 4; ++i)
            pStart->click();
        auto* pList = dlg.findChild<QListWidget*>(QStringLiteral("listOutput"));
        if (!QTest::qWaitFor([&] { return pList->count() >= 8; }, 30000)) {
            std::fprintf(stderr, "ThreadHostScreenshot: the workers reported too little\n");
            return 1;
        }
        dlg.findChild<QPushButton*>(QStringLiteral("buttonStop"))->click();
        const QString strStatus = dlg.findChild<CStatusLine*>(QStringLiteral("statusLine"))->GetMessage();
        if (!strStatus.startsWith(QStringLiteral("Stopped 4 workers"))) {
            std::fprintf(stderr, "ThreadHostScreenshot: the status line says \"%s\"\n",
                         qPrintable(strStatus));
            return 1;
        }
        QCoreApplication::processEvents();
        nResult = dlg.grab().save(strPicture) ? 0 : 1;
    }
    return nResult;
}
