// The inspected file's descriptor as ModuleInspection::pOpenFile holds it: in the pointer's
// value, plus one so that descriptor 0 is not null, closed with the last copy.
#ifndef TOV_PLATFORM_POSIX_TOVOPENFILEPOSIX_H
#define TOV_PLATFORM_POSIX_TOVOPENFILEPOSIX_H

#include <unistd.h>

#include <cstdint>
#include <memory>

namespace TOV {
namespace Platform {

inline std::shared_ptr<void> HoldOpenFile(int fd)
{
    return std::shared_ptr<void>(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1), [](void* p) {
        close(static_cast<int>(reinterpret_cast<std::intptr_t>(p) - 1));
    });
}

// The descriptor, or -1 when none is held.
inline int HeldDescriptor(const std::shared_ptr<void>& pOpenFile)
{
    return pOpenFile ? static_cast<int>(reinterpret_cast<std::intptr_t>(pOpenFile.get()) - 1) : -1;
}

} // namespace Platform
} // namespace TOV

#endif
