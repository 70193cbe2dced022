// The name of the exception type being handled, as the C++ ABI of the build describes it.
// Private to the library; the build picks the source for its ABI from lib/abi/.
#ifndef TOV_TOVEXCEPTIONTYPE_H
#define TOV_TOVEXCEPTIONTYPE_H

#include <string>

namespace TOV {

// The type of the exception being handled in the calling catch block, as a person reads it
// ("std::runtime_error"); empty when it is unknown.
std::string CurrentExceptionTypeName();

} // namespace TOV

#endif
