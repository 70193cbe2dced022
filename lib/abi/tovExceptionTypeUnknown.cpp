// C++ names under an ABI the library has no source for: the exception type stays unnamed
// ("tovRun threw an exception: ...") and symbols stay as the loader spells them. Another ABI's source goes beside this one (say
// tovExceptionTypeMsvc.cpp), chosen in lib/CMakeLists.txt.
#include "../tovExceptionType.h"

namespace TOV {

std::string CurrentExceptionTypeName()
{
    return std::string();
}

std::string DemangledSymbol(const std::string& strSymbol)
{
    return strSymbol;
}

} // namespace TOV
