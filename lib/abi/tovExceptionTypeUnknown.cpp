// Exception type names under a C++ ABI the library has no source for: the type stays unnamed
// ("tovRun threw an exception: ..."). Another ABI's source goes beside this one (say
// tovExceptionTypeMsvc.cpp), chosen in lib/CMakeLists.txt.
#include "../tovExceptionType.h"

namespace TOV {

std::string CurrentExceptionTypeName()
{
    return std::string();
}

} // namespace TOV
