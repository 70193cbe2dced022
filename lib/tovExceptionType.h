// C++ names as the ABI of the build spells them: the exception type being handled, and the
// symbols the loader reports. Private to the library; the build picks the source for its ABI
// from lib/abi/.
#ifndef TOV_TOVEXCEPTIONTYPE_H
#define TOV_TOVEXCEPTIONTYPE_H

#include <string>

namespace TOV {

// The type of the exception being handled in the calling catch block, as a person reads it
// ("std::runtime_error"); empty when it is unknown.
std::string CurrentExceptionTypeName();
// The C++ name the mangled symbol strSymbol stands for ("helperFun()"), or strSymbol itself when
// it is none or the ABI's names cannot be read.
std::string DemangledSymbol(const std::string& strSymbol);

} // namespace TOV

#endif
