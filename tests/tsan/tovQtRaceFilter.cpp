// Keeps the race detector quiet about what Debian's Qt does to its own memory, and only that.
//
// Debian's Qt is not built with the race detector. It synchronises through futexes the detector
// cannot see, so its own threads (the thread pool, the file-information gatherer) and its event
// queue appear to race with the user-interface thread on the memory Qt allocates and frees. The
// detector keeps no frames for code that is not instrumented: such a report shows, for each
// access, the detector's own interceptor (malloc, free, memmove), the Qt function that called it
// and, below that, only the instrumented callers through which a program entered Qt.
//
// A report is dropped only when every access it shows was made by Qt itself (the innermost frame
// outside the detector's run time lies in one of Qt's libraries or plug-ins, or in the GLib that
// runs Qt's event loops) and the memory is Qt's own (a heap block that Qt allocated, or a variable
// of a Qt library), where the report names it. The detector cannot always restore the stack of the
// earlier access when much has happened since (the user-interface thread of a long test); such an
// access is let pass beside an access made by Qt, on memory that is Qt's where the report names it.
// A report with an access made by our own code (the programs, the library, a plug-in), about memory
// our code allocated, or of a kind without memory accesses (locks, signals, leaked threads) is
// reported as usual and fails the run. Sanitizer builds use GCC, whose run time is the shared
// libtsan.
//
// TOV_QT_RACE_FILTER=off switches the filter off, to see what it drops.
#if defined(__SANITIZE_THREAD__)

#include <cstdlib>
#include <cstring>

#include <sanitizer/common_interface_defs.h>

extern "C" {
// The detector's report interface (the one debuggers use to read a report).
int __tsan_get_report_data(void* pReport, const char** ppszDescription, int* pCount, int* pStackCount,
                           int* pMopCount, int* pLocCount, int* pMutexCount, int* pThreadCount,
                           int* pUniqueTidCount, void** ppSleepTrace, unsigned long traceSize);
int __tsan_get_report_mop(void* pReport, unsigned long index, int* pTid, void** ppAddress, int* pSize,
                          int* pWrite, int* pAtomic, void** ppTrace, unsigned long traceSize);
int __tsan_get_report_loc(void* pReport, unsigned long index, const char** ppszType, void** ppAddress,
                          unsigned long* pStart, unsigned long* pSize, int* pTid, int* pFd,
                          int* pSuppressable, void** ppTrace, unsigned long traceSize);
}

namespace __tsan {
struct ReportDesc;
// The detector asks this hook about every report before printing it; true drops the report.
// The run time's own definition is weak, so the test program's takes its place.
bool OnReport(const ReportDesc* pReport, bool bSuppressed);
} // namespace __tsan

namespace {

enum class tveFrameOwner { Detector, Qt, Other };

// Plain loops instead of the C library's string calls: inside a report, the detector's
// interceptors of those calls are better left alone.
bool StartsWith(const char* psz, const char* pszPrefix)
{
    while (*pszPrefix != '\0' && *psz == *pszPrefix) {
        ++psz;
        ++pszPrefix;
    }
    return *pszPrefix == '\0';
}

bool Contains(const char* psz, const char* pszPart)
{
    for (; *psz != '\0'; ++psz) {
        if (StartsWith(psz, pszPart))
            return true;
    }
    return false;
}

// The last component of a path.
const char* BaseName(const char* pszPath)
{
    const char* pszName = pszPath;
    for (const char* psz = pszPath; *psz != '\0'; ++psz) {
        if (*psz == '/')
            pszName = psz + 1;
    }
    return pszName;
}

tveFrameOwner OwnerOf(void* pc)
{
    char szModule[4096];
    void* pOffset = nullptr;
    // The detector's own list of modules: no loader lock is taken inside a report.
    if (__sanitizer_get_module_and_offset_for_pc(pc, szModule, sizeof szModule, &pOffset) == 0)
        return tveFrameOwner::Other;
    const char* pszName = BaseName(szModule);
    if (StartsWith(pszName, "libtsan.so"))
        return tveFrameOwner::Detector;
    // Qt's libraries, its plug-ins (platforms, image formats), which live under a qt6 folder, and
    // GLib, on which Qt runs the event loop of every thread it starts (and whose allocator hands
    // memory between those threads the same invisible way).
    if (StartsWith(pszName, "libQt6") || StartsWith(pszName, "libglib-2.0.so") ||
        Contains(szModule, "/qt6/plugins/"))
        return tveFrameOwner::Qt;
    return tveFrameOwner::Other;
}

constexpr int kFrames = 64;

// Who made an access: the owner of the innermost frame of ppTrace outside the detector's run
// time; Detector when there is no such frame (the stack could not be restored).
tveFrameOwner AccessOwner(void* const* ppTrace)
{
    for (int i = 0; i < kFrames && ppTrace[i] != nullptr; ++i) {
        const tveFrameOwner eOwner = OwnerOf(ppTrace[i]);
        if (eOwner != tveFrameOwner::Detector)
            return eOwner;
    }
    return tveFrameOwner::Detector;
}

bool IsQtsOwn(void* pReport)
{
    const char* pszDescription = nullptr;
    int nCount = 0, nStacks = 0, nMops = 0, nLocs = 0, nMutexes = 0, nThreads = 0, nUniqueTids = 0;
    void* sleepTrace[1] = {};
    if (__tsan_get_report_data(pReport, &pszDescription, &nCount, &nStacks, &nMops, &nLocs, &nMutexes,
                               &nThreads, &nUniqueTids, sleepTrace, 1) == 0)
        return false;
    bool bOneByQt = false;
    for (int m = 0; m < nMops; ++m) {
        void* trace[kFrames] = {};
        int nTid = 0, nSize = 0, nWrite = 0, nAtomic = 0;
        void* pAddress = nullptr;
        if (__tsan_get_report_mop(pReport, static_cast<unsigned long>(m), &nTid, &pAddress, &nSize, &nWrite,
                                  &nAtomic, trace, kFrames) == 0)
            return false;
        switch (AccessOwner(trace)) {
        case tveFrameOwner::Qt:
            bOneByQt = true;
            break;
        case tveFrameOwner::Detector: // the stack could not be restored
            break;
        case tveFrameOwner::Other:
            return false;
        }
    }
    if (!bOneByQt)
        return false;
    for (int l = 0; l < nLocs; ++l) {
        void* trace[kFrames] = {};
        const char* pszType = nullptr;
        void* pAddress = nullptr;
        unsigned long start = 0, size = 0;
        int nTid = 0, nFd = 0, nSuppressable = 0;
        if (__tsan_get_report_loc(pReport, static_cast<unsigned long>(l), &pszType, &pAddress, &start, &size,
                                  &nTid, &nFd, &nSuppressable, trace, kFrames) == 0 ||
            pszType == nullptr)
            return false;
        const bool bQtsMemory = (StartsWith(pszType, "heap") && AccessOwner(trace) == tveFrameOwner::Qt) ||
                                (StartsWith(pszType, "global") && OwnerOf(pAddress) == tveFrameOwner::Qt);
        if (!bQtsMemory)
            return false;
    }
    return true;
}

// Read once before main, not inside a report.
const bool g_bFilterOn = [] {
    const char* pszValue = std::getenv("TOV_QT_RACE_FILTER");
    return pszValue == nullptr || std::strcmp(pszValue, "off") != 0;
}();

} // namespace

bool __tsan::OnReport(const ReportDesc* pReport, bool bSuppressed)
{
    if (bSuppressed)
        return true;
    return g_bFilterOn && IsQtsOwn(const_cast<ReportDesc*>(pReport));
}

#endif
