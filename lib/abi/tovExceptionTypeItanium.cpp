// C++ names under the Itanium C++ ABI (GCC and clang on Linux, the BSDs, macOS and mingw-w64):
// the run time knows the exception type in flight and demangles names.
#include "../tovExceptionType.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace TOV {

std::string CurrentExceptionTypeName()
{
    const std::type_info* pType = abi::__cxa_current_exception_type();
    if (pType == nullptr)
        return std::string();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> pDemangled(
        abi::__cxa_demangle(pType->name(), nullptr, nullptr, &status), std::free);
    return status == 0 && pDemangled ? std::string(pDemangled.get()) : std::string(pType->name());
}

std::string DemangledSymbol(const std::string& strSymbol)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> pDemangled(
        abi::__cxa_demangle(strSymbol.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && pDemangled ? std::string(pDemangled.get()) : strSymbol;
}

} // namespace TOV
