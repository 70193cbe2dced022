// Where the running program's own file is, so that ConsoleHost finds the plug-in folder beside
// its folder wherever it is started from. One implementation file per platform.
#ifndef TOV_EXAMPLES_CONSOLE_TOVPROGRAMFILE_H
#define TOV_EXAMPLES_CONSOLE_TOVPROGRAMFILE_H

#include <filesystem>
#include <system_error>

// The absolute path of the running program's file; empty, with error set, when unknown.
std::filesystem::path ProgramFile(std::error_code& error);

#endif
