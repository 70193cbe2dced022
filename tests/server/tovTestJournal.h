// The journal in which the fixture modules record every entry-point call they receive.
#ifndef TOV_TESTS_TOVTESTJOURNAL_H
#define TOV_TESTS_TOVTESTJOURNAL_H

#include <cstdint>
#include <string>
#include <vector>

#include <tov/tovPlatformConfig.h>
#include <tov/tvcPluginArgs.h>

struct tovJournalEntry {
    std::string strModule;
    std::string strEvent;            // getinfo, initialize, run, shutdown, overlap
    const TOV::tvcPluginArgs* pArgs; // the list the call received
    std::int32_t lArgCount;          // its count at the time, -1 for none
};

class tovTestJournal {
public:
    static void Reset();
    static std::vector<tovJournalEntry> Entries();
    // "module:event" for every call, in order.
    static std::vector<std::string> Calls();
    static int Count(const std::string& strModule, const std::string& strEvent);
};

// Called by the fixtures, found with dlsym in this program (exported from it for that).
extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE void tovTestRecord(const char* pszModule, const char* pszEvent,
                                                          const TOV::tvcPluginArgs* pArgs);

#endif
