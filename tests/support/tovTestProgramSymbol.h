// Finds a function that the test program exports, from inside a module it loaded, so that a
// fixture module links without the program. One implementation file per platform.
#ifndef TOV_TESTS_TOVTESTPROGRAMSYMBOL_H
#define TOV_TESTS_TOVTESTPROGRAMSYMBOL_H

namespace TOV {
namespace Test {

// The address the program exports under pszName, or null.
void* FindProgramSymbol(const char* pszName);

} // namespace Test
} // namespace TOV

#endif
