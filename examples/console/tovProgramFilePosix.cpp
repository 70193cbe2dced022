// The running program's file on Linux: the process's exe link.
#include "tovProgramFile.h"

std::filesystem::path ProgramFile(std::error_code& error)
{
    return std::filesystem::read_symlink("/proc/self/exe", error);
}
