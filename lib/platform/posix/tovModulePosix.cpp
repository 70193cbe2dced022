// POSIX modules of the platform layer: dlopen, dlsym and dlclose, and the loader's map of the
// loaded segments.
#include "../tovPlatform.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#if defined(__SANITIZE_THREAD__)
#include <pthread.h>
#endif

namespace TOV {
namespace Platform {

namespace {

#if defined(__SANITIZE_THREAD__)
// The loader maps and unmaps modules and runs their constructors and destructors under a lock of
// its own, which the race detector cannot see: a module released on one thread and another one
// mapped at the same place by a second thread would look like unordered writes. Builds with the
// race detector take this lock too around every call into the loader, so that it sees the order
// the loader keeps anyway. Recursive, as the loader's is; never destroyed, as modules may be
// released during the process's exit.
pthread_mutex_t g_LoaderOrder = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

class tvcLoaderOrder {
public:
    tvcLoaderOrder() { pthread_mutex_lock(&g_LoaderOrder); }
    ~tvcLoaderOrder() { pthread_mutex_unlock(&g_LoaderOrder); }
    tvcLoaderOrder(const tvcLoaderOrder&) = delete;
    tvcLoaderOrder& operator=(const tvcLoaderOrder&) = delete;
};
#define TOV_LOADER_ORDER() const tvcLoaderOrder loaderOrder
#else
#define TOV_LOADER_ORDER() ((void)0)
#endif

// The loader's own message for the last failure, or a fallback.
std::string LoaderMessage()
{
    const char* pszError = dlerror();
    return pszError != nullptr ? pszError : "the loader refused the file";
}

} // namespace

void* ModuleLoad(const std::string& strPath, const ModuleInspection& inspected, std::string& strReason)
{
    TOV_LOADER_ORDER();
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
    if (hModule == nullptr || pAddress == nullptr || dlinfo(hModule, RTLD_DI_LINKMAP, &pMap) != 0 || pMap == nullptr)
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
    TOV_LOADER_ORDER();
    dlclose(hModule);
}

std::string CurrentExceptionTypeName()
{
    const std::type_info* pType = abi::__cxa_current_exception_type();
    if (pType == nullptr)
        return std::string();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> pDemangled(abi::__cxa_demangle(pType->name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && pDemangled ? std::string(pDemangled.get()) : std::string(pType->name());
}

} // namespace Platform
} // namespace TOV
