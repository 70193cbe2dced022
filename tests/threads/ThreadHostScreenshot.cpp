// Saves a picture of the ThreadHost dialog while Stop waits for ten workers on the real plug-in,
// for the README: the window goes on painting meanwhile, with the live count and "Stopping...".
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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

    bool bSaved = false;
    {
        CThreadHostDlg dlg;
        dlg.show();
        if (dlg.findChild<QLineEdit*>(QStringLiteral("editPlugin"))->text().isEmpty()) {
            std::fprintf(stderr, "ThreadHostScreenshot: plFlipSlow not found beside %s\n", argv[0]);
            return 1;
        }
        dlg.findChild<QLineEdit*>(QStringLiteral("editInput"))->setText(QStringLiteral("Hello"));
        auto* pStart = dlg.findChild<QPushButton*>(QStringLiteral("buttonStart"));
        for (int i = 0; i < 10; ++i)
            pStart->click();
        auto* pList = dlg.findChild<QListWidget*>(QStringLiteral("listOutput"));
        if (!QTest::qWaitFor([&] { return pList->count() >= 8; }, 30000)) {
            std::fprintf(stderr, "ThreadHostScreenshot: the workers reported too little\n");
            return 1;
        }
        const auto* pStatus = dlg.findChild<CStatusLine*>(QStringLiteral("statusLine"));
        const auto* pRunning = dlg.findChild<QLineEdit*>(QStringLiteral("editRunning"));
        // Taken from the event loop that Stop runs while it waits, once some workers have ended.
        QTimer grabber;
        QObject::connect(&grabber, &QTimer::timeout, [&] {
            const int nRunning = pRunning->text().toInt();
            if (bSaved || !pStatus->GetMessage().startsWith(QStringLiteral("Stopping...")) || nRunning > 7 ||
                nRunning == 0)
                return;
            bSaved = dlg.grab().save(strPicture);
            std::printf("%s: %s\n", qPrintable(strPicture), qPrintable(pStatus->GetMessage()));
        });
        grabber.start(20);
        dlg.findChild<QPushButton*>(QStringLiteral("buttonStop"))->click();
        grabber.stop();
        if (!pStatus->GetMessage().startsWith(QStringLiteral("Stopped 10 workers"))) {
            std::fprintf(stderr, "ThreadHostScreenshot: the status line says \"%s\"\n",
                         qPrintable(pStatus->GetMessage()));
            return 1;
        }
    }
    if (!bSaved)
        std::fprintf(stderr, "ThreadHostScreenshot: no picture taken while stopping\n");
    return bSaved ? 0 : 1;
}
