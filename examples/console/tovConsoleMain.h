// ConsoleHost's program, behind the entry point of each platform (ConsoleHostPosix.cpp,
// ConsoleHostWindows.cpp), which hands it the arguments as UTF-8 and the stream for results.
#ifndef TOV_EXAMPLES_CONSOLE_TOVCONSOLEMAIN_H
#define TOV_EXAMPLES_CONSOLE_TOVCONSOLEMAIN_H

#include <cstdio>

// Runs the command line argv (UTF-8, argv[0] the program) with results written to pResults,
// which it closes unless it is stdout; returns the exit code.
int RunConsoleHost(int argc, char** argv, std::FILE* pResults);

#endif
