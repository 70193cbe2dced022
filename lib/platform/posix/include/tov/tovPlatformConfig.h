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

// What separates the paths of a list in the environment (TOV_TRUSTED_KEYS), as in PATH.
constexpr char kPathListSeparator = ':';

} // namespace PlatformConfig
} // namespace TOV

// What makes a plug-in's entry point visible outside its module: everything else in a module
// is built hidden.
#define TOV_PLUGIN_EXPORT_ATTRIBUTE __attribute__((visibility("default")))

// Where a module's build note goes: an SHT_NOTE section, which the linker puts in the PT_NOTE
// segment and keeps through --gc-sections and strip. clang's AddressSanitizer would pad the
// note with a red zone, which a reader takes for a damaged note after it: not that one.
#if defined(__clang__)
#define TOV_NOTE_ATTRIBUTE __attribute__((used, section(".note.tov"), aligned(4), no_sanitize("address")))
#else
#define TOV_NOTE_ATTRIBUTE __attribute__((used, section(".note.tov"), aligned(4)))
#endif

// How a module's record (tovPlugin.h) comes to be destroyed after every other static object of
// the module. The run time destroys those from the module's first finaliser entry, and a module
// destructor of the first user priority runs after that entry: the record's destructor is one,
// with no exit handler to register (glibc walks its one list of them at every module's release).
#define TOV_RECORD_DESTRUCTOR_ATTRIBUTE __attribute__((destructor(101)))
#define TOV_RECORD_DESTROY_LAST(pfnDestroy) static_cast<void>(pfnDestroy)

#endif
