// Windows text conversions of the platform layer: MultiByteToWideChar, WideCharToMultiByte and
// FormatMessageW.
#include "tovWideText.h"

#include <windows.h>

namespace TOV {
namespace Platform {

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

std::string SystemMessage(unsigned long dwError)
{
    wchar_t* pszText = nullptr;
    const DWORD nChars = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        dwError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&pszText), 0, nullptr);
    std::wstring wstrText = nChars > 0 && pszText != nullptr ? std::wstring(pszText, nChars) : std::wstring();
    if (pszText != nullptr)
        LocalFree(pszText);
    while (!wstrText.empty() && (wstrText.back() == L'\n' || wstrText.back() == L'\r' ||
                                 wstrText.back() == L' ' || wstrText.back() == L'.'))
        wstrText.pop_back();
    if (wstrText.empty())
        return "system error " + std::to_string(dwError);
    return Utf8FromWide(wstrText);
}

} // namespace Platform
} // namespace TOV
