// Which DLL the loader could not find when a module failed with "module not found": Windows
// names none, so the import tables are read the way the loader walks them.
#ifndef TOV_PLATFORM_WINDOWS_TOVMISSINGDEPENDENCY_H
#define TOV_PLATFORM_WINDOWS_TOVMISSINGDEPENDENCY_H

#include <string>
#include <vector>

namespace TOV {
namespace Platform {

// The names of the DLLs that the module file at wstrPath imports at load time (delay-loaded
// ones are left out), in table order; empty when the file is no readable PE module.
std::vector<std::string> ImportedModuleNames(const std::wstring& wstrPath);

// "needs libfoo.dll, which is in neither the module's folder nor the system folders" (or
// "needs liba.dll, which needs libfoo.dll, which is ...") for the first import of the module at
// wstrPath (a full path), or of a dependency that is found, that the loader's search would not
// find; empty when every dependency is there.
std::string MissingDependency(const std::wstring& wstrPath);

} // namespace Platform
} // namespace TOV

#endif
