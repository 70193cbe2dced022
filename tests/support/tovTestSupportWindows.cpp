// The tests' system services on Windows: the loader's module list and the C run time's
// descriptors. A DLL carries its own pause function, so pauses cannot be counted from here.
#include "tovTestSupport.h"

#include <windows.h>

#include <io.h>
#include <stdlib.h>

namespace TOV {
namespace Test {

void SetEnvironment(const std::string& strName, const std::string& strValue)
{
    // The C run time's copy and the process's block both, so that children see it too.
    _putenv_s(strName.c_str(), strValue.c_str());
}

bool IsModuleLoaded(const std::string& strPath)
{
    const int nWide = MultiByteToWideChar(CP_UTF8, 0, strPath.c_str(), -1, nullptr, 0);
    std::wstring wstrPath(static_cast<std::size_t>(nWide > 0 ? nWide : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, strPath.c_str(), -1, &wstrPath[0], nWide);
    wchar_t szFull[MAX_PATH * 4];
    if (GetFullPathNameW(wstrPath.c_str(), MAX_PATH * 4, szFull, nullptr) == 0)
        return false;
    HMODULE hModule = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, szFull, &hModule) != 0;
}

tvcStreamCapture::tvcStreamCapture(std::FILE* pStream) : m_pStream(pStream), m_fdStream(_fileno(pStream))
{
    std::fflush(m_pStream);
    // In the user's temporary folder: tmpfile() would write to the root of the current drive.
    wchar_t szFolder[MAX_PATH + 1];
    wchar_t szFile[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, szFolder) != 0 && GetTempFileNameW(szFolder, L"tov", 0, szFile) != 0)
        m_pFile = _wfopen(szFile, L"w+bD");
    m_fdSaved = _dup(m_fdStream);
    if (m_pFile != nullptr && m_fdSaved >= 0)
        m_bActive = _dup2(_fileno(m_pFile), m_fdStream) == 0;
}

tvcStreamCapture::~tvcStreamCapture()
{
    std::fflush(m_pStream); // anything left over belongs to the capture, not to the test log
    if (m_bActive)
        _dup2(m_fdSaved, m_fdStream);
    if (m_fdSaved >= 0)
        _close(m_fdSaved);
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
}

std::string tvcStreamCapture::Read() const
{
    if (!m_bActive)
        return std::string();
    // The stream's descriptor shares the file position with the capture file: read from the start and
    // put the position back where the writer left it.
    const int fd = _fileno(m_pFile);
    const long long llEnd = _lseeki64(fd, 0, SEEK_END);
    if (llEnd < 0 || _lseeki64(fd, 0, SEEK_SET) != 0)
        return std::string();
    std::string str(static_cast<std::size_t>(llEnd), '\0');
    const int nRead = str.empty() ? 0 : _read(fd, &str[0], static_cast<unsigned>(str.size()));
    _lseeki64(fd, llEnd, SEEK_SET);
    str.resize(nRead > 0 ? static_cast<std::size_t>(nRead) : 0);
    return str;
}

bool PausesAreCounted()
{
    return false;
}

void StartCountingPauses() {}

int StopCountingPauses(long long& llLongestNs)
{
    llLongestNs = 0;
    return 0;
}

} // namespace Test
} // namespace TOV
