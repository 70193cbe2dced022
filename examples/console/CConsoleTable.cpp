// CConsoleTable: rows of named fields, written as an aligned table, as TSV or as JSON.
#include "CConsoleTable.h"

#include <algorithm>
#include <utility>

#include <tov/tovEscapedText.h>

#include "tovDisplayWidth.h"

namespace {

// A value on one line, as the library escapes every name it prints: the backslash doubled, so
// that the escapes read back unambiguously, \t \n \r, and control bytes and bytes that are not
// UTF-8 as \xNN.
std::string TsvEscape(const std::string& str)
{
    return TOV::EscapedText(str);
}


// The length of the well-formed UTF-8 sequence at pBytes, of which nLeft bytes remain (at least
// one): 1 to 4, or 0 for bytes that are none (overlong forms, surrogates, above U+10FFFF).
std::size_t Utf8Length(const unsigned char* pBytes, std::size_t nLeft)
{
    const unsigned char c = pBytes[0];
    // The length a lead byte announces, and the range its second byte must lie in.
    const std::size_t nLength = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
    const unsigned char uMin = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char uMax = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (nLength <= 1 || nLeft < nLength || pBytes[1] < uMin || pBytes[1] > uMax)
        return nLength == 1 ? 1 : 0;
    for (std::size_t i = 2; i < nLength; ++i) {
        if ((pBytes[i] & 0xC0) != 0x80)
            return 0;
    }
    return nLength;
}

} // namespace

std::string JsonQuote(const std::string& str)
{
    std::string strOut = "\"";
    const auto* pBytes = reinterpret_cast<const unsigned char*>(str.data());
    std::size_t i = 0;
    while (i < str.size()) {
        const unsigned char c = pBytes[i];
        if (c == '"' || c == '\\') {
            strOut += '\\';
            strOut += static_cast<char>(c);
        } else if (c == '\n') {
            strOut += "\\n";
        } else if (c == '\t') {
            strOut += "\\t";
        } else if (c == '\r') {
            strOut += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char szEscape[8];
            std::snprintf(szEscape, sizeof szEscape, "\\u%04x", c);
            strOut += szEscape;
        } else {
            const std::size_t nLength = Utf8Length(pBytes + i, str.size() - i);
            if (nLength == 0) {
                strOut += "\\ufffd";
                ++i;
                continue;
            }
            strOut.append(str, i, nLength);
            i += nLength;
            continue;
        }
        ++i;
    }
    return strOut + "\"";
}

CConsoleTable::CConsoleTable(std::vector<tvsColumn> vecColumns) : m_vecColumns(std::move(vecColumns)) {}

void CConsoleTable::AddRow(std::vector<std::string> vecValues)
{
    vecValues.resize(m_vecColumns.size());
    m_vecRows.push_back(std::move(vecValues));
}

bool CConsoleTable::ParseFormat(const std::string& strText, eFormat& format)
{
    const std::pair<const char*, eFormat> aFormats[] = {{"table", kTable}, {"tsv", kTsv}, {"json", kJson}};
    for (const auto& entry : aFormats) {
        if (strText == entry.first) {
            format = entry.second;
            return true;
        }
    }
    return false;
}

void CConsoleTable::Write(std::FILE* pFile, eFormat format) const
{
    switch (format) {
    case kTable:
        WriteTable(pFile);
        break;
    case kTsv:
        WriteTsv(pFile);
        break;
    case kJson:
        WriteJson(pFile);
        break;
    }
}

void CConsoleTable::WriteTable(std::FILE* pFile) const
{
    std::vector<std::size_t> vecShown;
    for (std::size_t c = 0; c < m_vecColumns.size(); ++c) {
        if (m_vecColumns[c].bTable && !m_vecColumns[c].bJsonOnly)
            vecShown.push_back(c);
    }
    // Values escaped as the library prints names; widths are counted in terminal columns, so
    // that names beyond ASCII, CJK and emoji among them, line up too.
    std::vector<std::size_t> vecWidths;
    for (const std::size_t c : vecShown) {
        std::size_t nWidth = DisplayWidth(m_vecColumns[c].strHeading);
        for (const auto& row : m_vecRows)
            nWidth = std::max(nWidth, DisplayWidth(TOV::EscapedText(row[c])));
        vecWidths.push_back(nWidth);
    }
    auto writeLine = [&](auto valueOf) {
        std::string strLine;
        for (std::size_t i = 0; i < vecShown.size(); ++i) {
            const std::string strValue = TOV::EscapedText(valueOf(vecShown[i]));
            strLine += strValue;
            if (i + 1 < vecShown.size())
                strLine += std::string(vecWidths[i] - DisplayWidth(strValue) + 2, ' ');
        }
        // Values that are all spaces at the end of the line are not worth keeping.
        strLine.erase(strLine.find_last_not_of(' ') + 1);
        std::fprintf(pFile, "%s\n", strLine.c_str());
    };
    writeLine([&](std::size_t c) -> const std::string& { return m_vecColumns[c].strHeading; });
    for (const auto& row : m_vecRows)
        writeLine([&](std::size_t c) -> const std::string& { return row[c]; });
}

void CConsoleTable::WriteTsv(std::FILE* pFile) const
{
    std::vector<std::size_t> vecShown;
    for (std::size_t c = 0; c < m_vecColumns.size(); ++c) {
        if (!m_vecColumns[c].bJsonOnly)
            vecShown.push_back(c);
    }
    std::string strLine;
    for (const std::size_t c : vecShown)
        strLine += (strLine.empty() ? "" : "\t") + m_vecColumns[c].strKey;
    std::fprintf(pFile, "%s\n", strLine.c_str());
    for (const auto& row : m_vecRows) {
        strLine.clear();
        for (std::size_t i = 0; i < vecShown.size(); ++i)
            strLine += (i > 0 ? "\t" : "") + TsvEscape(row[vecShown[i]]);
        std::fprintf(pFile, "%s\n", strLine.c_str());
    }
}

void CConsoleTable::WriteJson(std::FILE* pFile) const
{
    std::fputs("[", pFile);
    for (std::size_t r = 0; r < m_vecRows.size(); ++r) {
        std::string strObject = r > 0 ? ",\n  {" : "\n  {";
        for (std::size_t c = 0; c < m_vecColumns.size(); ++c) {
            if (c > 0)
                strObject += ", ";
            strObject += JsonQuote(m_vecColumns[c].strKey) + ": ";
            const std::string& strValue = m_vecRows[r][c];
            const tvsColumn& column = m_vecColumns[c];
            if (column.bJsonOnly || column.bBare)
                strObject += strValue.empty() ? std::string("null") : strValue;
            else
                strObject += JsonQuote(strValue);
        }
        std::fputs((strObject + "}").c_str(), pFile);
    }
    std::fputs(m_vecRows.empty() ? "]\n" : "\n]\n", pFile);
}
