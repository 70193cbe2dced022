// tovNoteText: the server's notes about files and calls, as the hosts show them.
#ifndef TOV_HOSTUI_TOVNOTETEXT_H
#define TOV_HOSTUI_TOVNOTETEXT_H

#include <vector>

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <tov/tvsPluginNote.h>

#include "tovHostText.h"

namespace tovHostUi {

// The last part of a file's path, or the whole text when it has none.
inline QString FileName(const std::string& strFile)
{
    const QString strPath = ShownSystemText(strFile);
    const QString strName = QFileInfo(strPath).fileName();
    return strName.isEmpty() ? strPath : strName;
}

inline QString Reason(const TOV::tvsPluginNote& note)
{
    return ShownSystemText(note.strReason);
}

// "FILE: VERDICT: REASON", or "FILE: REASON" where the reason already ends in the verdict.
inline QString NoteLine(const TOV::tvsPluginNote& note)
{
    const QString strVerdict = QString::fromLatin1(TOV::VerdictText(note.eVerdict));
    const QString strReason = Reason(note);
    QString strLine = ShownSystemText(note.strFile) + QStringLiteral(": ");
    if (strReason.isEmpty())
        return strLine + strVerdict;
    if (!strReason.endsWith(strVerdict))
        strLine += strVerdict + QStringLiteral(": ");
    return strLine + strReason;
}

inline QStringList NoteLines(const std::vector<TOV::tvsPluginNote>& vecNotes)
{
    QStringList lst;
    for (const TOV::tvsPluginNote& note : vecNotes)
        lst << NoteLine(note);
    return lst;
}

// "name (reason)" for the message itself; the details carry the full path.
inline QString NoteSummary(const TOV::tvsPluginNote& note)
{
    const QString strReason = Reason(note);
    const QString strWhy =
        strReason.isEmpty() ? QString::fromLatin1(TOV::VerdictText(note.eVerdict)) : strReason;
    return QStringLiteral("%1 (%2)").arg(FileName(note.strFile), strWhy);
}

} // namespace tovHostUi

#endif
