// Runs a piece of a test in a child process of its own, so that a crash or a hang in the code
// under test fails that test instead of ending the test program. POSIX only (fork).
#ifndef TOV_TESTS_TOVTESTCHILD_H
#define TOV_TESTS_TOVTESTCHILD_H

#include <cstdio>
#include <functional>
#include <string>

namespace TOV {
namespace Test {

// How a child ended.
struct tvsChildOutcome {
    int iExit = -1;     // the function's answer, when it returned
    int iSignal = 0;    // the signal that ended it, else 0 (SIGALRM: it ran out of time)
    std::string strErr; // what it wrote on standard error

    bool Succeeded() const { return iSignal == 0 && iExit == 0; }
    // For a failure message: "answered 1; its standard error: failed: ... (line 12)", or
    // "ended by signal 11 (Segmentation fault)", or "ran out of time (20 s)".
    std::string Describe() const;
};

// Runs fn in a forked child and answers how it ended; fn's answer is the child's exit code
// (0 for success). The child has nSeconds: a hang ends it by its alarm, never the test run.
tvsChildOutcome RunInChild(const std::function<int()>& fn, unsigned nSeconds = 20);

} // namespace Test
} // namespace TOV

// Inside a function given to RunInChild: answers 1 with the condition and its line on standard
// error, which the outcome's Describe shows, when condition does not hold.
#define CHILD_CHECK(condition)                                                                               \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "failed: %s (line %d)\n", #condition, __LINE__);                            \
            return 1;                                                                                        \
        }                                                                                                    \
    } while (false)

#endif
