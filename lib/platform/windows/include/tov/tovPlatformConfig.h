// What differs per platform and shows in the public headers: the Windows values.
// The build puts exactly one platform's copy of this header on the include path.
#ifndef TOV_TOVPLATFORMCONFIG_H
#define TOV_TOVPLATFORMCONFIG_H

#include <cstddef>
#include <cstdlib>

namespace TOV {
namespace PlatformConfig {

// The file-name ending of a plug-in module.
constexpr char kModuleSuffix[] = ".dll";
// Bytes reserved inside every lockable object for the system mutex: its handle.
constexpr std::size_t kMutexStorageSize = 16;
// The section of a module's build note: eight characters, so that the name fits the section
// table itself and needs no symbol table to be found.
constexpr char kNoteSection[] = ".tovnote";

// What separates the paths of a list in the environment (TOV_TRUSTED_KEYS), as in PATH.
constexpr char kPathListSeparator = ';';

} // namespace PlatformConfig
} // namespace TOV

// What makes a plug-in's entry point visible outside its module: a DLL exports exactly what
// is marked for export, under its plain name.
#define TOV_PLUGIN_EXPORT_ATTRIBUTE __declspec(dllexport)

// Where a module's build note goes: a read-only section of its own (kNoteSection).
#define TOV_NOTE_ATTRIBUTE __attribute__((used, section(".tovnote"), aligned(4)))

// How a module's record (tovPlugin.h) comes to be destroyed after every other static object of
// the module. A DLL's run time runs every module destructor before the exit list that destroys
// the static objects, so the record's destruction goes on that list instead, first of all (it
// is made by the module's first constructor), which makes it run last. The list is the DLL's
// own, run when it is released, so this costs no other module anything.
#define TOV_RECORD_DESTRUCTOR_ATTRIBUTE
#define TOV_RECORD_DESTROY_LAST(pfnDestroy) static_cast<void>(std::atexit(pfnDestroy))

#endif
