// The journal in which the fixture modules record every entry-point call they receive.
#include "tovTestJournal.h"

#include <mutex>

#include <tov/tovPlatformConfig.h>

namespace {
// Held for every access to g_vecJournal. It is not recursive, so Calls and Count leave the locking
// to Entries.
std::mutex g_journalMutex;
std::vector<tovJournalEntry> g_vecJournal;
} // namespace

extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE void tovTestRecord(const char* pszModule, const char* pszEvent,
                                                          const TOV::tvcPluginArgs* pArgs)
{
    // The count is read during the call because the entry keeps only the pointer, and the list may
    // change or be gone later. -1 tells a null list from an empty one, which gives 0.
    const std::int32_t lCount = pArgs != nullptr ? pArgs->GetCount() : -1;
    std::lock_guard<std::mutex> guard(g_journalMutex);
    g_vecJournal.push_back({pszModule, pszEvent, pArgs, lCount});
}

void tovTestJournal::Reset()
{
    std::lock_guard<std::mutex> guard(g_journalMutex);
    g_vecJournal.clear();
}

std::vector<tovJournalEntry> tovTestJournal::Entries()
{
    std::lock_guard<std::mutex> guard(g_journalMutex);
    // The copy is finished before the guard unlocks, so callers can walk it without the lock.
    return g_vecJournal;
}

std::vector<std::string> tovTestJournal::Calls()
{
    std::vector<std::string> calls;
    for (const tovJournalEntry& entry : Entries())
        calls.push_back(entry.strModule + ":" + entry.strEvent);
    return calls;
}

int tovTestJournal::Count(const std::string& strModule, const std::string& strEvent)
{
    int n = 0;
    for (const tovJournalEntry& entry : Entries())
        n += entry.strModule == strModule && entry.strEvent == strEvent;
    return n;
}
