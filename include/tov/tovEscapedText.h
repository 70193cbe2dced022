/// \file
/// EscapedText: file names and reasons made safe to print on a terminal or in a line-based log.
#ifndef TOV_TOVESCAPEDTEXT_H
#define TOV_TOVESCAPEDTEXT_H

#include <cstddef>
#include <string>

#include <tov/tovExport.h>

namespace TOV {

/// strText with every byte that could end a line, move the cursor, colour a terminal or break
/// the text's encoding written visibly: tab, newline and carriage return as `\t`, `\n` and `\r`, the
/// other control bytes (C0, DEL, and the C1 controls U+0080 to U+009F) and each byte that is not
/// part of well-formed UTF-8 as `\xNN` (`"\x1b"`, `"\xff"`), and the backslash itself as `\\`, so
/// that the result reads back unambiguously: a name holding the four characters `\x1b` shows as
/// `\\x1b`, never as the escape of the byte (a Windows path shows its separators doubled,
/// `C:\\plugins\\plFlip.dll`). Everything else, UTF-8 beyond ASCII included, stays as it is. The
/// server's debug lines use it for names and reasons; hosts that print what the server reports
/// should use it too (the server's notes keep the bytes as they came, since a file must be
/// opened by its real name).
TOV_EXPORT std::string EscapedText(const std::string& strText);

} // namespace TOV

#endif
