// Ends the way its argument says: a crash, abort(), an exception nobody catches, or cleanly
// ("none"), so that the test runner's handling of each can be checked.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

int main(int argc, char** argv)
{
    const char* pszKind = argc > 1 ? argv[1] : "none";
    if (std::strcmp(pszKind, "segfault") == 0) {
        volatile int* pNowhere = nullptr;
        *pNowhere = 1;
    } else if (std::strcmp(pszKind, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(pszKind, "throw") == 0) {
        throw std::runtime_error("nobody catches this");
    }
    return 0;
}
