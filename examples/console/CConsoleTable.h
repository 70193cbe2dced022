// CConsoleTable: rows of named fields, written as an aligned table, as TSV or as JSON.
#ifndef TOV_EXAMPLES_CCONSOLETABLE_H
#define TOV_EXAMPLES_CCONSOLETABLE_H

#include <cstdio>
#include <string>
#include <vector>

class CConsoleTable {
public:
    enum eFormat { kTable, kTsv, kJson };

    // One column: its heading in the table and TSV, its key in JSON, and whether the JSON
    // value is written bare (a number, true or false) instead of as a string; an empty bare
    // value is null in JSON and empty in TSV.
    struct tvsColumn {
        std::string strHeading;
        std::string strKey;
        bool bBare = false;
        bool bTable = true;     // shown in the table (TSV and JSON carry every column)
        bool bJsonOnly = false; // a JSON value (an object, an array, null) written as it is, in JSON only
    };

    explicit CConsoleTable(std::vector<tvsColumn> vecColumns);

    // Appends a row with one value per column.
    void AddRow(std::vector<std::string> vecValues);

    // The table: columns padded to their widest value in characters, two spaces apart, the last
    // column unpadded; tab, newline, carriage return, other control bytes and bytes that are not
    // UTF-8 escaped as in TSV so that every row stays one line, but a backslash stays one
    // backslash (a path reads as the system spells it). TSV: a heading line,
    // then one line per row; tab, newline, carriage return and backslash inside a value are
    // written as \t, \n, \r and \\, other control bytes and bytes that are not UTF-8 as \xNN.
    // JSON: an array of objects, one per row; bytes that are not UTF-8 become U+FFFD.
    void Write(std::FILE* pFile, eFormat format) const;

    // "table", "tsv" or "json" into format; false for anything else.
    static bool ParseFormat(const std::string& strText, eFormat& format);

private:
    void WriteTable(std::FILE* pFile) const;
    void WriteTsv(std::FILE* pFile) const;
    void WriteJson(std::FILE* pFile) const;

    std::vector<tvsColumn> m_vecColumns;
    std::vector<std::vector<std::string>> m_vecRows;
};

// A JSON string literal of str, quotes included.
std::string JsonQuote(const std::string& str);

#endif
