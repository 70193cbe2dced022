// POSIX modules of the platform layer: dlopen, dlsym and dlclose, and the loader's map of the
// loaded segments.
#include "../tovPlatform.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <mutex>

namespace TOV {
namespace Platform {

namespace {

// The loader's own message for the last failure, or a fallback.
std::string LoaderMessage()
{
    const char* pszError = dlerror();
    return pszError != nullptr ? pszError : "the loader refused the file";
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

} // namespace

void* ModuleLoad(const std::string& strPath, const ModuleInspection& inspected, std::string& strReason)
{
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    // RTLD_NOW: an unresolved symbol refuses the module here instead of crashing later.
    void* hModule = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (hModule == nullptr) {
        strReason = LoaderMessage();
        return nullptr;
    }
    // glibc has no way to load from an open descriptor: the loader opens the path again. A
    // file replaced between the inspection and the load is refused here (its constructors have
    // run by then, which is why plug-in folders must not be writable by others).
    struct stat info {};
    if (inspected.uFileIndex != 0 &&
        (stat(strPath.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_dev) != inspected.uVolume ||
         static_cast<std::uint64_t>(info.st_ino) != inspected.uFileIndex)) {
        dlclose(hModule);
        strReason = "the file changed between its inspection and its loading";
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

} // namespace Platform
} // namespace TOV
