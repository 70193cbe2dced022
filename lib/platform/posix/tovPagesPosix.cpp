// POSIX pages of the platform layer: anonymous private mappings, apart from the heap.
#include "../tovPlatform.h"

#include <sys/mman.h>
#include <unistd.h>

namespace TOV {
namespace Platform {

std::size_t PageSize()
{
    static const long s_lPage = sysconf(_SC_PAGESIZE);
    return s_lPage > 0 ? static_cast<std::size_t>(s_lPage) : 4096;
}

void* PagesAllocate(std::size_t size)
{
    void* const pPages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pPages != MAP_FAILED ? pPages : nullptr;
}

void PagesRelease(void* pPages, std::size_t size)
{
    munmap(pPages, size);
}

} // namespace Platform
} // namespace TOV
