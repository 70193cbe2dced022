// Runs a program as a user or a script would, with its standard output and error caught.
// One implementation file per platform.
#ifndef TOV_TESTS_TOVTESTPROGRAM_H
#define TOV_TESTS_TOVTESTPROGRAM_H

#include <string>
#include <vector>

namespace TOV {
namespace Test {

struct tvsProgramOutcome {
    int iExit = -1; // the exit code; 128 + the signal when a signal ended it; -1 not started
    std::string strOut;
    std::string strErr; // both with "\n" line ends, whatever the platform writes
};

// Runs strProgram with vecArgs (each one argument, passed unchanged) and waits for its end.
tvsProgramOutcome RunProgram(const std::string& strProgram, const std::vector<std::string>& vecArgs);

} // namespace Test
} // namespace TOV

#endif
