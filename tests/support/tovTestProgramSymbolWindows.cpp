// The program's exports on Windows: the export table of the process's executable.
#include "tovTestProgramSymbol.h"

#include <windows.h>

void* TOV::Test::FindProgramSymbol(const char* pszName)
{
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), pszName));
}
