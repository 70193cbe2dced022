// The thread host's global objects, constructed before the dialog opens.
#include "ThreadHostGlobals.h"

TOV::tvcPluginServer g_PluginServer;
TOV::tvcPluginInfo g_PluginInfo;
char g_szShared[kSharedTextSize] = {};
std::atomic<bool> g_bRunning{false};
std::atomic<int> g_nThreads{0};
std::atomic<int> g_nInterfaceWaits{0};
