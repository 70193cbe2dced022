// The thread host's global objects: the one plug-in server, the loaded plug-in's record,
// the text every worker reads and rewrites, and the flag and count that steer the workers.
#ifndef THREADHOST_THREADHOSTGLOBALS_H
#define THREADHOST_THREADHOSTGLOBALS_H

#include <atomic>
#include <cstddef>

#include <tov/tvcPluginInfo.h>
#include <tov/tvcPluginServer.h>

// Room of the shared text: at most kSharedTextSize - 1 characters and the terminating zero.
constexpr std::size_t kSharedTextSize = 260;

// The one server; its own lock serialises every run and every read of the shared text.
extern TOV::tvcPluginServer g_PluginServer;
// The record of the plug-in loaded last, for its name; written by the interface thread only.
extern TOV::tvcPluginInfo g_PluginInfo;
// Input of every run and target of every run's output. Whoever reads or writes it while a
// worker may run holds g_PluginServer's lock.
extern char g_szShared[kSharedTextSize];
// Workers go on while it is true; set by Start, cleared by Stop and by closing.
extern std::atomic<bool> g_bRunning;
// Started workers that have not ended yet: a worker counts itself out as its last act,
// after the dialog has handled its end notice.
extern std::atomic<int> g_nThreads;
// Above zero while the interface thread waits for g_PluginServer's lock: workers then leave
// the lock to it once the run in progress ends, as they would to a thread blocked on it.
// The interface thread only tries the lock, so that its window goes on answering, and a try
// alone would rarely win against ten workers.
extern std::atomic<int> g_nInterfaceWaits;

#endif
