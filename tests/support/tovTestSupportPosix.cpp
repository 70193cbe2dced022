// The tests' system services on POSIX: dlopen without loading, dup2 and an interposed nanosleep.
#include "tovTestSupport.h"

#include <cstdlib>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace {

std::atomic<bool> g_bCountPauses{false};
std::atomic<int> g_nPauses{0};
std::atomic<long long> g_llLongestPauseNs{0};

} // namespace

// Exported from the test program (ENABLE_EXPORTS), so the modules' calls resolve here first:
// counts the pauses they ask for, then sleeps for real.
extern "C" int nanosleep(const timespec* pRequest, timespec* pRemaining)
{
    using NanosleepFunc = int (*)(const timespec*, timespec*);
    static const auto pfnReal = reinterpret_cast<NanosleepFunc>(dlsym(RTLD_NEXT, "nanosleep"));
    if (g_bCountPauses && pRequest != nullptr) {
        ++g_nPauses;
        const long long llNs = pRequest->tv_sec * 1000000000LL + pRequest->tv_nsec;
        if (llNs > g_llLongestPauseNs)
            g_llLongestPauseNs = llNs;
    }
    return pfnReal(pRequest, pRemaining);
}

namespace TOV {
namespace Test {

void SetEnvironment(const std::string& strName, const std::string& strValue)
{
    if (strValue.empty())
        unsetenv(strName.c_str());
    else
        setenv(strName.c_str(), strValue.c_str(), 1);
}

bool IsModuleLoaded(const std::string& strPath)
{
    void* hModule = dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (hModule != nullptr)
        dlclose(hModule);
    return hModule != nullptr;
}

tvcStreamCapture::tvcStreamCapture(std::FILE* pStream) : m_pStream(pStream), m_fdStream(fileno(pStream))
{
    std::fflush(m_pStream);
    m_pFile = std::tmpfile();
    m_fdSaved = dup(m_fdStream);
    if (m_pFile != nullptr && m_fdSaved >= 0)
        m_bActive = dup2(fileno(m_pFile), m_fdStream) >= 0;
}

tvcStreamCapture::~tvcStreamCapture()
{
    std::fflush(m_pStream); // anything left over belongs to the capture, not to the test log
    if (m_bActive)
        dup2(m_fdSaved, m_fdStream);
    if (m_fdSaved >= 0)
        close(m_fdSaved);
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
}

std::string tvcStreamCapture::Read() const
{
    struct stat status {};
    if (!m_bActive || fstat(fileno(m_pFile), &status) != 0)
        return std::string();
    std::string str(static_cast<std::size_t>(status.st_size), '\0');
    const ssize_t nRead = pread(fileno(m_pFile), &str[0], str.size(), 0);
    str.resize(nRead > 0 ? static_cast<std::size_t>(nRead) : 0);
    return str;
}

bool PausesAreCounted()
{
    return true;
}

void StartCountingPauses()
{
    g_nPauses = 0;
    g_llLongestPauseNs = 0;
    g_bCountPauses = true;
}

int StopCountingPauses(long long& llLongestNs)
{
    g_bCountPauses = false;
    llLongestNs = g_llLongestPauseNs;
    return g_nPauses;
}

} // namespace Test
} // namespace TOV
