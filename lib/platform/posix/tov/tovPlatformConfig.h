// What differs per platform and shows in the public headers: the POSIX values.
// The build puts exactly one platform's copy of this header on the include path.
#ifndef TOV_TOVPLATFORMCONFIG_H
#define TOV_TOVPLATFORMCONFIG_H

#include <cstddef>

namespace TOV {
namespace PlatformConfig {

// The file-name ending of a plug-in module.
constexpr char kModuleSuffix[] = ".so";
// Bytes reserved inside every lockable object for the system mutex and its book-keeping.
constexpr std::size_t kMutexStorageSize = 64;

} // namespace PlatformConfig
} // namespace TOV

#endif
