// Windows text conversions of the platform layer: MultiByteToWideChar, WideCharToMultiByte,
// LCMapStringW and FormatMessageW.
#include "tovWideText.h"

#include <windows.h>

namespace TOV {
namespace Platform {

std::string FoldedCase(const std::string& str)
{
    std::wstring wstr = WideFromUtf8(str);
    if (wstr.empty())
        return str;
    const int nSize = static_cast<int>(wstr.size());
    std::wstring wstrUpper(wstr.size(), L'\0');
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wstr.c_str(), nSize, &wstrUpper[0], nSize) != nSize)
        return str;
    return Utf8FromWide(wstrUpper);
}

std::wstring WideFromUtf8(const std::string& str)
{
    if (str.empty())
        return std::wstring();
    const int nSize = static_cast<int>(str.size());
    const int nWide = MultiByteToWideChar(CP_UTF8, 0, str.data(), nSize, nullptr, 0);
    std::wstring wstr(static_cast<std::size_t>(nWide > 0 ? nWide : 0), L'\0');
    if (nWide > 0)
        MultiByteToWideChar(CP_UTF8, 0, str.data(), nSize, &wstr[0], nWide);
    return wstr;
}

std::string Utf8FromWide(const std::wstring& wstr)
{
    if (wstr.empty())
        return std::string();
    const int nSize = static_cast<int>(wstr.size());
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, wstr.data(), nSize, nullptr, 0, nullptr, nullptr);
    std::string str(static_cast<std::size_t>(nBytes > 0 ? nBytes : 0), '\0');
    if (nBytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, wstr.data(), nSize, &str[0], nBytes, nullptr, nullptr);
    return str;
}

namespace {

// The text of dwError in language wLanguage, or empty when the system has none in it.
std::wstring MessageIn(DWORD dwError, WORD wLanguage)
{
    wchar_t* pszText = nullptr;
    // Inserts are left as they are: the caller has no arguments for them.
    const DWORD nChars = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        dwError, wLanguage, reinterpret_cast<wchar_t*>(&pszText), 0, nullptr);
    std::wstring wstrText = nChars > 0 && pszText != nullptr ? std::wstring(pszText, nChars) : std::wstring();
    if (pszText != nullptr)
        LocalFree(pszText);
    return wstrText;
}

} // namespace

std::string SystemMessage(unsigned long dwError, const std::string& strSubject)
{
    // The rest of every reason is English; a localised system still has most English texts.
    std::wstring wstrText = MessageIn(dwError, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (wstrText.empty())
        wstrText = MessageIn(dwError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
    // "%1 is not a valid Win32 application": every insert "%<n>" (with its "!format!") becomes
    // the subject; "%n", "%%" and the like are the characters they stand for.
    const std::wstring wstrSubject = WideFromUtf8(strSubject);
    std::wstring wstrOut;
    for (std::size_t i = 0; i < wstrText.size(); ++i) {
        const wchar_t c = wstrText[i];
        if (c != L'%' || i + 1 >= wstrText.size()) {
            wstrOut += c;
            continue;
        }
        const wchar_t next = wstrText[++i];
        if (next >= L'1' && next <= L'9') {
            while (i + 1 < wstrText.size() && wstrText[i + 1] >= L'0' && wstrText[i + 1] <= L'9')
                ++i;
            if (i + 1 < wstrText.size() && wstrText[i + 1] == L'!') {
                const std::size_t end = wstrText.find(L'!', i + 2);
                if (end != std::wstring::npos)
                    i = end;
            }
            wstrOut += wstrSubject;
        } else if (next == L'n' || next == L'r' || next == L't') {
            wstrOut += L' '; // a reason stays one line
        } else if (next == L'0') {
            break; // the text ends here
        } else {
            wstrOut += next; // "%%", "%.", "%!" and the like
        }
    }
    while (!wstrOut.empty() && (wstrOut.back() == L'\n' || wstrOut.back() == L'\r' ||
                                wstrOut.back() == L' ' || wstrOut.back() == L'.'))
        wstrOut.pop_back();
    if (wstrOut.empty())
        return "system error " + std::to_string(dwError);
    return Utf8FromWide(wstrOut);
}

} // namespace Platform
} // namespace TOV
