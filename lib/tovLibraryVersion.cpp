// tovLibraryVersion: the library's release, compiled into the library itself.
#include <tov/tovLibraryVersion.h>

#include <tov/tovVersion.h>

#define TOV_TEXT_OF(x) #x
#define TOV_TEXT(x) TOV_TEXT_OF(x)

namespace TOV {

const char* GetLibraryVersion()
{
    return TOV_TEXT(TOV_VERSION_MAJOR) "." TOV_TEXT(TOV_VERSION_MINOR) "." TOV_TEXT(TOV_VERSION_PATCH);
}

} // namespace TOV
