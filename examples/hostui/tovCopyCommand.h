// tovCopyCommand: Copy (Ctrl+C and the context menu) for the hosts' read-only lists.
#ifndef TOV_HOSTUI_TOVCOPYCOMMAND_H
#define TOV_HOSTUI_TOVCOPYCOMMAND_H

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QListWidget>
#include <QStringList>

namespace tovHostUi {

// Puts the selected entries of a read-only view on the clipboard, one line each, in list order.
inline void AddCopyCommand(QListWidget* pList)
{
    auto* pCopy = new QAction(QObject::tr("&Copy"), pList);
    pCopy->setObjectName(QStringLiteral("actionCopy"));
    pCopy->setShortcut(QKeySequence::Copy);
    pCopy->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(pCopy, &QAction::triggered, pList, [pList] {
        QStringList lstLines;
        for (int i = 0; i < pList->count(); ++i) {
            if (pList->item(i)->isSelected())
                lstLines << pList->item(i)->text();
        }
        if (!lstLines.isEmpty())
            QGuiApplication::clipboard()->setText(lstLines.join(QLatin1Char('\n')));
    });
    pList->addAction(pCopy);
    pList->setContextMenuPolicy(Qt::ActionsContextMenu);
}

} // namespace tovHostUi

#endif
