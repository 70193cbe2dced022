// The running program's file on Windows: the file name of the process's executable module.
#include "tovProgramFile.h"

#include <windows.h>

#include <string>

std::filesystem::path ProgramFile(std::error_code& error)
{
    std::wstring wstrPath(MAX_PATH, L'\0');
    for (;;) {
        const DWORD nChars = GetModuleFileNameW(nullptr, &wstrPath[0], static_cast<DWORD>(wstrPath.size()));
        if (nChars == 0) {
            error.assign(static_cast<int>(GetLastError()), std::system_category());
            return std::filesystem::path();
        }
        if (nChars < wstrPath.size()) {
            wstrPath.resize(nChars);
            error.clear();
            return std::filesystem::path(wstrPath);
        }
        wstrPath.resize(wstrPath.size() * 2);
    }
}
