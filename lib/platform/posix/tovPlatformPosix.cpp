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
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>

#include <tov/tvcMutex.h>
#include <tov/tvcPluginServer.h>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer does not intercept pthread_mutex_clocklock, so the bounded lock is
// announced to it by hand; otherwise it would miss every acquisition made through TryLock.
#include <sanitizer/tsan_interface.h>
#define TOV_TSAN_TRY_LOCK_BEGIN(m) __tsan_mutex_pre_lock((m), __tsan_mutex_try_lock)
// An acquisition from an owner that ended cannot be told to it: it has no books to repair.
#define TOV_TSAN_TRY_LOCK_END(m, result)                                                                     \
    __tsan_mutex_post_lock(                                                                                  \
        (m), (result) == 0 ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,   \
        0)
#else
#define TOV_TSAN_TRY_LOCK_BEGIN(m) ((void)0)
#define TOV_TSAN_TRY_LOCK_END(m, result) ((void)0)
#endif

namespace TOV {

const char* const g_szModuleSuffix = ".so";

namespace Platform {

namespace {

// The system mutex with the owner's identity and depth beside it: POSIX cannot tell a
// thread whether it owns a mutex, and both a release by a non-owner and the destructor's
// give-back need to know. Owner and depth are written only by the owning thread.
struct MutexState {
    pthread_mutex_t mutex;
    std::atomic<pthread_t> owner; // 0 while nobody owns it
    int depth;
};

MutexState* AsState(void* h)
{
    return static_cast<MutexState*>(h);
}

bool OwnedByCaller(const MutexState* pState)
{
    const pthread_t owner = pState->owner.load(std::memory_order_relaxed);
    return owner != pthread_t{} && pthread_equal(owner, pthread_self());
}

// Book-keeping after the caller acquired the mutex. An owner that ended left its levels
// behind; the caller holds exactly one level of it now.
void NoteAcquired(MutexState* pState, bool bAbandoned)
{
    if (bAbandoned) {
        pthread_mutex_consistent(&pState->mutex);
    } else if (OwnedByCaller(pState)) {
        ++pState->depth;
        return;
    }
    pState->owner.store(pthread_self(), std::memory_order_relaxed);
    pState->depth = 1;
}

} // namespace

static_assert(sizeof(MutexState) <= tvcMutex::kMutexStorageSize, "mutex storage too small");
static_assert(alignof(MutexState) <= 16, "mutex storage under-aligned");

void* MutexCreate(void* pStorage, std::size_t storageSize)
{
    if (storageSize < sizeof(MutexState))
        return nullptr;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return nullptr;
    // Robust, so that a mutex whose owner ended is handed on as "abandoned" instead of
    // blocking everyone forever.
    bool bOk = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
               pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
    auto* pState = new (pStorage) MutexState{};
    bOk = bOk && pthread_mutex_init(&pState->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return bOk ? pState : nullptr;
}

void MutexDestroy(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    // A robust mutex that is still owned stays linked into its owner's robust list, and
    // the owner's later unlocks and its exit would write into the freed object.
    MutexState* pState = AsState(hMutex);
    while (OwnedByCaller(pState))
        MutexUnlock(hMutex);
    pthread_mutex_destroy(&pState->mutex);
    pState->~MutexState();
}

void MutexLock(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    MutexState* pState = AsState(hMutex);
    const int result = pthread_mutex_lock(&pState->mutex);
    if (result == 0 || result == EOWNERDEAD)
        NoteAcquired(pState, result == EOWNERDEAD);
}

std::int32_t MutexTryLock(void* hMutex, int milliseconds)
{
    if (hMutex == nullptr)
        return -1;
    MutexState* pState = AsState(hMutex);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    TOV_TSAN_TRY_LOCK_BEGIN(&pState->mutex);
    const int result = pthread_mutex_clocklock(&pState->mutex, CLOCK_MONOTONIC, &deadline);
    TOV_TSAN_TRY_LOCK_END(&pState->mutex, result);
    switch (result) {
    case 0:
        NoteAcquired(pState, false);
        return 0;
    case ETIMEDOUT:
        return 16;
    case EOWNERDEAD:
        NoteAcquired(pState, true);
        return 128;
    default:
        return -1;
    }
}

void MutexUnlock(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    MutexState* pState = AsState(hMutex);
    if (!OwnedByCaller(pState))
        return; // a release without ownership does nothing
    if (--pState->depth == 0)
        pState->owner.store(pthread_t{}, std::memory_order_relaxed);
    pthread_mutex_unlock(&pState->mutex);
}

namespace {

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
        return true;     // let the loader report what is wrong
    bool bInside = true; // anything but an ELF file is refused cleanly by the loader itself
    struct stat info {};
    ElfW(Ehdr) header{};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ReadAt(fd, &header, sizeof header, 0) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_phentsize == sizeof(ElfW(Phdr))) {
        const auto fileSize = static_cast<std::uint64_t>(info.st_size);
        std::vector<ElfW(Phdr)> segments(header.e_phnum);
        const std::size_t tableSize = segments.size() * sizeof(ElfW(Phdr));
        bInside = header.e_phoff < fileSize && tableSize <= fileSize - header.e_phoff &&
                  ReadAt(fd, segments.data(), tableSize, static_cast<off_t>(header.e_phoff)) &&
                  std::all_of(segments.begin(), segments.end(), [fileSize](const ElfW(Phdr) & segment) {
                      return segment.p_offset <= fileSize && segment.p_filesz <= fileSize - segment.p_offset;
                  });
    }
    close(fd);
    return bInside;
}

} // namespace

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
