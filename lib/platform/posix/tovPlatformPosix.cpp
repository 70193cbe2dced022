// POSIX implementation of the platform layer: pthreads, dlopen, fnmatch and the real-time clock.
// Only code that works on every POSIX system with glibc-like extensions belongs here.
#include "../tovPlatform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>

#include <tov/tvcMutex.h>
#include <tov/tvcPluginServer.h>

namespace TOV {

const char* const g_szModuleSuffix = ".so";

namespace Platform {

static_assert(sizeof(pthread_mutex_t) <= tvcMutex::kMutexStorageSize, "mutex storage too small");
static_assert(alignof(pthread_mutex_t) <= 16, "mutex storage under-aligned");

namespace {

pthread_mutex_t* AsMutex(void* h)
{
    return static_cast<pthread_mutex_t*>(h);
}

bool ReadAt(int fd, void* pBuffer, std::size_t size, off_t offset)
{
    return pread(fd, pBuffer, size, offset) == static_cast<ssize_t>(size);
}

// The loader maps a module's segments straight from the file; a segment that reaches past
// the end of a truncated file raises SIGBUS on first touch instead of failing the load.
// So a file whose program headers or segments lie outside it is refused up front.
bool SegmentsLieInsideFile(const std::string& strPath)
{
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true; // let the loader report what is wrong
    bool bInside = false;
    struct stat info {};
    ElfW(Ehdr) header{};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ReadAt(fd, &header, sizeof header, 0) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_phentsize == sizeof(ElfW(Phdr))) {
        const auto fileSize = static_cast<std::uint64_t>(info.st_size);
        const std::uint64_t tableEnd =
            static_cast<std::uint64_t>(header.e_phoff) + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
        bInside = header.e_phoff < fileSize && tableEnd <= fileSize;
        for (unsigned i = 0; bInside && i < header.e_phnum; ++i) {
            ElfW(Phdr) segment{};
            bInside = ReadAt(fd, &segment, sizeof segment,
                             static_cast<off_t>(header.e_phoff + i * sizeof(ElfW(Phdr))));
            bInside =
                bInside && segment.p_offset <= fileSize && segment.p_filesz <= fileSize - segment.p_offset;
        }
    } else {
        bInside = true; // not an ELF file at all: the loader refuses it cleanly
    }
    close(fd);
    return bInside;
}

} // namespace

void* MutexCreate(void* pStorage, std::size_t storageSize)
{
    if (storageSize < sizeof(pthread_mutex_t))
        return nullptr;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return nullptr;
    // Robust, so that a mutex whose owner ended is handed on as "abandoned" instead of
    // blocking everyone forever.
    bool bOk = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
               pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
    auto* pMutex = new (pStorage) pthread_mutex_t;
    bOk = bOk && pthread_mutex_init(pMutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return bOk ? pMutex : nullptr;
}

void MutexDestroy(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    // A robust mutex that is still owned stays linked into its owner's robust list, and
    // the owner's later unlocks and its exit would write into the freed object. A
    // recursive mutex answers EPERM once the caller holds no level of it any more.
    while (pthread_mutex_unlock(AsMutex(hMutex)) == 0) {
    }
    pthread_mutex_destroy(AsMutex(hMutex));
}

void MutexLock(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    if (pthread_mutex_lock(AsMutex(hMutex)) == EOWNERDEAD)
        pthread_mutex_consistent(AsMutex(hMutex));
}

std::int32_t MutexTryLock(void* hMutex, int milliseconds)
{
    if (hMutex == nullptr)
        return -1;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    switch (pthread_mutex_clocklock(AsMutex(hMutex), CLOCK_MONOTONIC, &deadline)) {
    case 0:
        return 0;
    case ETIMEDOUT:
        return 16;
    case EOWNERDEAD:
        pthread_mutex_consistent(AsMutex(hMutex));
        return 128;
    default:
        return -1;
    }
}

void MutexUnlock(void* hMutex)
{
    if (hMutex != nullptr)
        pthread_mutex_unlock(AsMutex(hMutex)); // EPERM for a non-owner: ignored by design
}

void* ModuleLoad(const std::string& strPath)
{
    // A name without a slash is looked up in the system's library path, not opened here.
    if (strPath.find('/') != std::string::npos && !SegmentsLieInsideFile(strPath))
        return nullptr;
    // RTLD_NOW: an unresolved symbol refuses the module here instead of crashing later.
    return dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* ModuleSymbol(void* hModule, const char* pszName)
{
    return dlsym(hModule, pszName);
}

void ModuleRelease(void* hModule)
{
    dlclose(hModule);
}

bool SetCurrentDirectory(const std::string& strDirectory)
{
    return !strDirectory.empty() && chdir(strDirectory.c_str()) == 0;
}

std::vector<std::string> ListMatchingFiles(const std::string& strPattern)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string strName = it->path().filename().string();
        if (fnmatch(strPattern.c_str(), strName.c_str(), 0) != 0)
            continue;
        // Only regular files (links followed): opening a FIFO or a device could hang.
        std::error_code ecType;
        if (fs::is_regular_file(it->status(ecType)))
            names.push_back(strName);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string PathInCurrentDirectory(const std::string& strName)
{
    // dlopen searches a bare name in the library path, never in the current directory.
    return "./" + strName;
}

SystemTime CurrentUtcTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    return SystemTime{
        utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_wday, utc.tm_mday,
        utc.tm_hour,        utc.tm_min,     utc.tm_sec,  static_cast<int>(now.tv_nsec / 1000000)};
}

void SleepMilliseconds(int milliseconds)
{
    timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

} // namespace Platform
} // namespace TOV
