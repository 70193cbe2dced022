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
inline QByteArray ToPluginText(const QString& str)
{
    QByteArray narrow;
    narrow.reserve(str.size());
    for (const char32_t c : str.toUcs4())
        narrow.append(c != 0 && c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : '?');
    return narrow;
}

inline std::string ToPluginString(const QString& str)
{
    return ToPluginText(str).toStdString();
}

// Texts from plug-ins and their records: one byte per character.
inline QString FromPluginText(const std::string& str)
{
    return QString::fromLatin1(str.data(), static_cast<qsizetype>(str.size()));
}

// File names and the library's reasons, which quote file names and the loader's messages, as
// the hosts show them: a newline, a control byte or a byte that is not UTF-8 in a name is shown
// escaped ("\n", "\x1b", "\xff"), as ConsoleHost and the debug lines print it, so that a list
// row stays one row and a name cannot pass for another. Only for showing: the result is no path.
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
