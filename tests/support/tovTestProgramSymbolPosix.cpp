// The program's exports on POSIX: the global symbol scope.
#include "tovTestProgramSymbol.h"

#include <dlfcn.h>

void* TOV::Test::FindProgramSymbol(const char* pszName)
{
    return dlsym(RTLD_DEFAULT, pszName);
}
