// EscapedText: file names and reasons made safe to print on a terminal or in a line-based log.
#include <tov/tovEscapedText.h>

#include <cstddef>

namespace TOV {

namespace {

// Turns arbitrary bytes into one printable line. EscapedText walks the text from front to back:
// printable ASCII is copied, tabs and line breaks get their short escapes, and Utf8SequenceLength
// decides whether the rest is a sequence to copy or bytes for AppendHex. A backslash already in
// the text passes unchanged, so the result is for reading, not for decoding.
void AppendHex(std::string& strOut, unsigned char c)
{
    const char kDigits[] = "0123456789abcdef";
    strOut += "\\x";
    strOut += kDigits[c >> 4];
    strOut += kDigits[c & 0xF];
}

// The length of the well-formed UTF-8 sequence at pBytes, of which nLeft bytes (at least one)
// remain: 1 to 4, or 0 when the bytes there are no such sequence (overlong forms, surrogates
// and anything above U+10FFFF included).
std::size_t Utf8SequenceLength(const unsigned char* pBytes, std::size_t nLeft)
{
    const unsigned char c = pBytes[0];
    std::size_t nLength = 0;
    unsigned char uMin = 0x80;
    unsigned char uMax = 0xBF;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        nLength = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        nLength = 3;
        uMin = c == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        uMax = c == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        nLength = 4;
        uMin = c == 0xF0 ? 0x90 : 0x80;
        uMax = c == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (nLeft < nLength || pBytes[1] < uMin || pBytes[1] > uMax)
        return 0;
    for (std::size_t i = 2; i < nLength; ++i) {
        if (pBytes[i] < 0x80 || pBytes[i] > 0xBF)
            return 0;
    }
    return nLength;
}

} // namespace

std::string EscapedText(const std::string& strText)
{
    const auto* pBytes = reinterpret_cast<const unsigned char*>(strText.data());
    const std::size_t nSize = strText.size();
    std::string strOut;
    strOut.reserve(nSize);
    std::size_t i = 0;
    while (i < nSize) {
        const unsigned char c = pBytes[i];
        if (c >= 0x20 && c < 0x7F) {
            // A backslash doubled, so that a name holding the four characters "\x1b" never
            // reads as one holding the byte.
            if (c == '\\')
                strOut += '\\';
            strOut += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == '\t' || c == '\n' || c == '\r') {
            strOut += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
            ++i;
            continue;
        }
        const std::size_t nLength = c < 0x80 ? 0 : Utf8SequenceLength(pBytes + i, nSize - i);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F: some terminals act on them.
        if (nLength == 0 || (c == 0xC2 && pBytes[i + 1] < 0xA0)) {
            const std::size_t nBytes = nLength == 0 ? 1 : nLength;
            for (std::size_t k = 0; k < nBytes; ++k)
                AppendHex(strOut, pBytes[i + k]);
            i += nBytes;
            continue;
        }
        strOut.append(strText, i, nLength);
        i += nLength;
    }
    return strOut;
}

} // namespace TOV
