// Running a program on POSIX with its standard streams chosen, beyond what every platform offers.
#ifndef TOV_TESTS_TOVTESTPROGRAMPOSIX_H
#define TOV_TESTS_TOVTESTPROGRAMPOSIX_H

#include <string>
#include <vector>

#include "tovTestProgram.h"

namespace TOV {
namespace Test {

// As RunProgram; with pInput, the program reads that text as its standard input (else it
// inherits the caller's); with pszOutFile, its standard output goes onto that file, opened for
// writing (/dev/full, say), instead of being caught.
tvsProgramOutcome RunProgramWithStreams(const std::string& strProgram,
                                        const std::vector<std::string>& vecArgs, const std::string* pInput,
                                        const char* pszOutFile);

} // namespace Test
} // namespace TOV

#endif
