// The calls by which the stress fixtures tell the test program what their entry points do.
#ifndef TOV_TESTS_TOVSTRESSEVENTS_H
#define TOV_TESTS_TOVSTRESSEVENTS_H

#include <tov/tvcPluginArgs.h>

enum tveStressEntry : int { tseInitialize = 0, tseRun = 1, tseShutdown = 2 };

// Defined by the test program and found by name, so the fixtures link without it. pArgs is the
// list the entry point received; bBegin tells its start from its end.
using tovStressEventFunc = void (*)(const char* pszModule, tveStressEntry eEntry, bool bBegin,
                                    const TOV::tvcPluginArgs* pArgs);
#define TOV_STRESS_EVENT_NAME "tovStressEvent"

#endif
