// tovHostText: the one text encoding of the host programs, and plain texts made safe for tooltips.
#ifndef TOV_HOSTUI_TOVHOSTTEXT_H
#define TOV_HOSTUI_TOVHOSTTEXT_H

#include <string>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTextDocument>

#include <tov/tovEscapedText.h>

namespace tovHostUi {

// The example plug-ins work byte by byte, so the hosts hand them one byte per character:
// Latin-1. A character Latin-1 cannot hold, and a zero character, which would end the text
// early, becomes one '?' each (a character outside the basic plane counts once, not twice).
// pnLost, when given, receives how many characters became '?' that way.
inline QByteArray ToPluginText(const QString& str, int* pnLost = nullptr)
{
    QByteArray narrow;
    narrow.reserve(str.size());
    int nLost = 0;
    for (const char32_t c : str.toUcs4()) {
        const bool bFits = c != 0 && c <= 0xFF;
        nLost += bFits ? 0 : 1;
        narrow.append(bFits ? static_cast<char>(static_cast<unsigned char>(c)) : '?');
    }
    if (pnLost != nullptr)
        *pnLost = nLost;
    return narrow;
}

inline std::string ToPluginString(const QString& str, int* pnLost = nullptr)
{
    return ToPluginText(str, pnLost).toStdString();
}

// What the status line says of the characters ToPluginText replaced; empty when none was.
inline QString LostCharactersText(int nLost)
{
    if (nLost <= 0)
        return QString();
    return QStringLiteral("%1 %2 could not be passed and became \u201C?\u201D")
        .arg(nLost)
        .arg(nLost == 1 ? QStringLiteral("character") : QStringLiteral("characters"));
}

// Texts from plug-ins and their records: one byte per character.
inline QString FromPluginText(const std::string& str)
{
    return QString::fromLatin1(str.data(), static_cast<qsizetype>(str.size()));
}

// File names and the library's reasons, which quote file names and the loader's messages, as
// the hosts show them: a newline, a control byte or a byte that is not UTF-8 in a name is shown
// escaped ("\n", "\x1b", "\xff", a backslash as "\\"), as ConsoleHost and the debug lines print it, so that a
// list row stays one row and a name cannot pass for another. Only for showing: the result is no path.
inline QString ShownSystemText(const std::string& str)
{
    return QString::fromStdString(TOV::EscapedText(str));
}

// A tooltip shows rich text when a text merely looks like markup ("a<b>c.so"): this keeps it
// plain, one line per line.
inline QString PlainToolTip(const QString& str)
{
    return Qt::convertFromPlainText(str, Qt::WhiteSpaceNoWrap);
}

} // namespace tovHostUi

#endif
