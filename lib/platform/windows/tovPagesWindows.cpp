// Windows pages of the platform layer: VirtualAlloc, apart from the process heap.
#include "../tovPlatform.h"

#include <windows.h>

namespace TOV {
namespace Platform {

std::size_t PageSize()
{
    static const std::size_t s_nPage = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize > 0 ? static_cast<std::size_t>(info.dwPageSize) : std::size_t{4096};
    }();
    return s_nPage;
}

void* PagesAllocate(std::size_t size)
{
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void PagesRelease(void* pPages, std::size_t /*size*/)
{
    VirtualFree(pPages, 0, MEM_RELEASE);
}

} // namespace Platform
} // namespace TOV
