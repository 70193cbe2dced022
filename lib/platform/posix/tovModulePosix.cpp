// POSIX modules of the platform layer: dlopen, dlsym and dlclose, the loader's map of the
// loaded segments, and the kernel's map of what file each one came from (Linux's /proc).
// Linux and glibc only: dlinfo(RTLD_DI_LINKMAP) and the link_map of <link.h>, /proc/self/maps
// with its PROCMAP_QUERY ioctl, major() and minor() of <sys/sysmacros.h>.
#include "../tovPlatform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "../../tovExceptionType.h"
#include "format/tovModuleCheckReasons.h"
#include "tovOpenFilePosix.h"

namespace TOV {
namespace Platform {

namespace {

// The loader's own message for the last failure of loading strPath, or a fallback. glibc puts
// the path first ("PATH: undefined symbol: _Z3fooi"), which every reason already names: that
// is left out, and a mangled symbol is given as the C++ name it stands for, with the symbol
// after it for a search ("undefined symbol: foo(int) (_Z3fooi)").
std::string LoaderMessage(const std::string& strPath)
{
    const char* pszError = dlerror();
    if (pszError == nullptr)
        return "the loader refused the file";
    std::string strMessage = pszError;
    const std::string strPrefix = strPath + ": ";
    if (strMessage.compare(0, strPrefix.size(), strPrefix) == 0)
        strMessage.erase(0, strPrefix.size());
    const std::string strUndefined = "undefined symbol: ";
    const std::size_t nAt = strMessage.find(strUndefined);
    if (nAt != std::string::npos) {
        const std::size_t nStart = nAt + strUndefined.size();
        std::size_t nEnd = strMessage.find_first_of(" ,\t\n", nStart);
        if (nEnd == std::string::npos)
            nEnd = strMessage.size();
        const std::string strSymbol = strMessage.substr(nStart, nEnd - nStart);
        const std::string strName = DemangledSymbol(strSymbol);
        if (strName != strSymbol)
            strMessage.replace(nStart, nEnd - nStart, strName + " (" + strSymbol + ")");
    }
    return strMessage;
}

// The loader serialises loading and unloading with a lock of its own, which the thread
// sanitizer cannot see: without this mirror of it, a module mapped where another thread's
// module was just unmapped would look like a race on that memory. Recursive, as the loader's
// lock is, for constructors that load modules themselves.
std::recursive_mutex& LoaderLock()
{
    // Never destroyed: servers held in globals release their modules during exit, after
    // function-local statics constructed later than theirs are gone.
    static std::recursive_mutex* const s_pMutex = new std::recursive_mutex;
    return *s_pMutex;
}

// The device and inode of a file, as the kernel's map of this process names them.
struct tvsMappedFile {
    unsigned uMajor = 0;
    unsigned uMinor = 0;
    std::uint64_t uInode = 0;

    bool operator==(const tvsMappedFile& other) const
    {
        return uMajor == other.uMajor && uMinor == other.uMinor && uInode == other.uInode;
    }
};

// The query of one address in /proc/self/maps (Linux 6.11 on); declared here, as older kernel
// headers do not have it. An older kernel answers ENOTTY, qemu-user ENOSYS, and the text is read
// instead.
struct tvsMapQuery {
    std::uint64_t uSize;
    std::uint64_t uQueryFlags;
    std::uint64_t uQueryAddress;
    std::uint64_t uStart;
    std::uint64_t uEnd;
    std::uint64_t uFlags;
    std::uint64_t uPageSize;
    std::uint64_t uOffset;
    std::uint64_t uInode;
    std::uint32_t uDevMajor;
    std::uint32_t uDevMinor;
    std::uint32_t uNameSize;
    std::uint32_t uBuildIdSize;
    std::uint64_t uNameAddress;
    std::uint64_t uBuildIdAddress;
};
constexpr unsigned long kMapQuery = _IOWR('f', 17, tvsMapQuery);

// Finds the line of the mapping that holds address in the text of /proc/self/maps. The lines
// come in ascending order of address, and a module just loaded lies low among the libraries,
// so the search stops early; reads go through a buffer on the stack.
bool FindInMapsText(int fd, std::uintptr_t address, tvsMappedFile& file)
{
    char aBuffer[8192];
    std::size_t nHeld = 0;
    for (;;) {
        const ssize_t got = read(fd, aBuffer + nHeld, sizeof aBuffer - 1 - nHeld);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        nHeld += static_cast<std::size_t>(got);
        aBuffer[nHeld] = '\0';
        char* pLine = aBuffer;
        for (char* pEnd; (pEnd = std::strchr(pLine, '\n')) != nullptr; pLine = pEnd + 1) {
            *pEnd = '\0';
            unsigned long long uStart = 0;
            unsigned long long uEnd = 0;
            unsigned long long uOffset = 0;
            unsigned long long uInode = 0;
            unsigned uMajor = 0;
            unsigned uMinor = 0;
            char szPerms[8];
            if (std::sscanf(pLine, "%llx-%llx %7s %llx %x:%x %llu", &uStart, &uEnd, szPerms, &uOffset,
                            &uMajor, &uMinor, &uInode) != 7)
                return false;
            if (address < uStart)
                return false;
            if (address < uEnd) {
                file.uMajor = uMajor;
                file.uMinor = uMinor;
                file.uInode = uInode;
                return true;
            }
        }
        // Keep the unfinished line; a line longer than the buffer is no line of this map.
        nHeld = static_cast<std::size_t>(aBuffer + nHeld - pLine);
        if (nHeld >= sizeof aBuffer - 1)
            return false;
        std::memmove(aBuffer, pLine, nHeld);
    }
}

// Where the kernel answers queries, one descriptor of its map serves every load of the process.
int g_fdQueries = -1;

// A child after fork opens its own: the inherited descriptor shows the parent's map. Forgotten
// in the child by a fork handler rather than by asking for the process id at every load.
void ForgetQueriesInChild()
{
    if (g_fdQueries >= 0)
        close(g_fdQueries);
    g_fdQueries = -1;
}

// The same from the text of the map, read afresh from its start.
bool FindInMapsFile(std::uintptr_t address, tvsMappedFile& file)
{
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool bFound = FindInMapsText(fd, address, file);
    close(fd);
    return bFound && file.uInode != 0;
}

// The file mapped at address, from the kernel's map of this process; false for memory that
// maps no file or when the map cannot be read. Called under the loader lock.
bool MappedFileAt(const void* pAddress, tvsMappedFile& file)
{
    static const bool s_bForkHandler = pthread_atfork(nullptr, nullptr, ForgetQueriesInChild) == 0;
    const auto address = reinterpret_cast<std::uintptr_t>(pAddress);
    if (g_fdQueries < 0) {
        // Without the handler a child could ask its parent's map: the text is read instead.
        g_fdQueries = s_bForkHandler ? open("/proc/self/maps", O_RDONLY | O_CLOEXEC) : -1;
        if (g_fdQueries < 0)
            return FindInMapsFile(address, file);
    }
    tvsMapQuery query{};
    query.uSize = sizeof query;
    query.uQueryAddress = address;
    if (ioctl(g_fdQueries, kMapQuery, &query) == 0) {
        file.uMajor = query.uDevMajor;
        file.uMinor = query.uDevMinor;
        file.uInode = query.uInode;
        return file.uInode != 0;
    }
    // ENOSYS: an emulator's map (qemu-user's) that knows no ioctl at all.
    if (errno != ENOTTY && errno != EINVAL && errno != ENOSYS)
        return false; // ENOENT: nothing is mapped there
    return FindInMapsFile(address, file); // an older kernel
}

// true when the module hModule was mapped from the inspected file.
bool IsInspectedFile(void* hModule, const ModuleInspection& inspected)
{
    link_map* pMap = nullptr;
    if (dlinfo(hModule, RTLD_DI_LINKMAP, &pMap) != 0 || pMap == nullptr)
        return false;
    // Its code, which the loader maps from the file; else its dynamic table.
    const void* pAddress =
        !inspected.vecCode.empty()
            ? reinterpret_cast<const void*>(pMap->l_addr + inspected.vecCode.front().uStart)
            : static_cast<const void*>(pMap->l_ld);
    tvsMappedFile loaded;
    if (!MappedFileAt(pAddress, loaded))
        return false;
    const auto volume = static_cast<dev_t>(inspected.uVolume);
    tvsMappedFile expected;
    expected.uMajor = major(volume);
    expected.uMinor = minor(volume);
    expected.uInode = inspected.uFileIndex;
    if (loaded == expected)
        return true;
    // Some file systems (overlays) show a mapping under another device and inode than stat
    // does: map one page of the inspected file, untouched, and ask the map about it instead.
    const int fd = HeldDescriptor(inspected.OpenFile);
    if (fd < 0)
        return false;
    void* pPage = mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0);
    if (pPage == MAP_FAILED)
        return false;
    tvsMappedFile own;
    const bool bSame = MappedFileAt(pPage, own) && own == loaded;
    munmap(pPage, 1);
    return bSame;
}

} // namespace

void* ModuleLoad(const std::string& strPath, const ModuleInspection& inspected, std::string& strReason)
{
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    // RTLD_NOW: an unresolved symbol refuses the module here instead of crashing later.
    void* hModule = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (hModule == nullptr) {
        strReason = LoaderMessage(strPath);
        return nullptr;
    }
    // glibc has no way to load from an open descriptor: the loader opened the path again. What
    // it mapped is compared with the inspected file, never a second look at the path, which a
    // writer can swap in and back meanwhile. A file swapped in has been loaded and its
    // constructors have run by now, which is why plug-in folders must be writable only by those
    // trusted. The loader also hands out a module it already holds under that name, however the
    // file changed since: that is refused here too.
    if (inspected.uFileIndex != 0 && !IsInspectedFile(hModule, inspected)) {
        dlclose(hModule);
        strReason = "the loader mapped another file than the one inspected (the file was replaced meanwhile, "
                    "or another file of that name is loaded already)";
        return nullptr;
    }
    // A file written in place keeps its identity: its size and times tell, as the open file
    // shows them now that the loader has mapped it.
    if (inspected.bCompareState && !HeldFileUnchanged(inspected)) {
        dlclose(hModule);
        strReason = Reason::kChangedSinceCheck;
        return nullptr;
    }
    return hModule;
}

void* ModuleSymbol(void* hModule, const char* pszName)
{
    return dlsym(hModule, pszName);
}

bool ModuleContainsCode(void* hModule, const ModuleInspection& inspected, const void* pAddress)
{
    link_map* pMap = nullptr;
    if (hModule == nullptr || pAddress == nullptr || dlinfo(hModule, RTLD_DI_LINKMAP, &pMap) != 0 ||
        pMap == nullptr)
        return false;
    const auto address = reinterpret_cast<std::uintptr_t>(pAddress);
    for (const ImageRange& range : inspected.vecCode) {
        const std::uintptr_t start = pMap->l_addr + range.uStart;
        if (address >= start && address - start < range.uSize)
            return true;
    }
    return false;
}

void ModuleRelease(void* hModule)
{
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    dlclose(hModule);
}

const void* ModuleHolding(const void* pAddress)
{
    link_map* pHolder = nullptr;
    Dl_info info{};
    return dladdr1(pAddress, &info, reinterpret_cast<void**>(&pHolder), RTLD_DL_LINKMAP) != 0 ? pHolder
                                                                                               : nullptr;
}

bool ModuleIsHolder(void* hModule, const void* pHolder)
{
    link_map* pModule = nullptr;
    return hModule != nullptr && pHolder != nullptr && dlinfo(hModule, RTLD_DI_LINKMAP, &pModule) == 0 &&
           pModule == pHolder;
}

} // namespace Platform
} // namespace TOV
