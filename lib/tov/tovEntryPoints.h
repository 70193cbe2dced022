// The four entry points of a plug-in module and the plain function types the server calls.
#ifndef TOV_TOVENTRYPOINTS_H
#define TOV_TOVENTRYPOINTS_H

#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>

extern "C" {

// Returns the module's own information object; it stays valid while the module is loaded.
typedef TOV::tvcPluginInfo* (*tovGetInfoFunc)();
// true: the plug-in is ready.
typedef bool (*tovInitializeFunc)(const TOV::tvcPluginArgs* pArgs);
// true: the run succeeded.
typedef bool (*tovRunFunc)(const TOV::tvcPluginArgs* pArgs);
// The result is never read.
typedef bool (*tovShutdownFunc)(const TOV::tvcPluginArgs* pArgs);

} // extern "C"

namespace TOV {

// The names the server looks up in every module it loads.
constexpr char tovGetInfoName[] = "tovGetInfo";
constexpr char tovInitializeName[] = "tovInitialize";
constexpr char tovRunName[] = "tovRun";
constexpr char tovShutdownName[] = "tovShutdown";

} // namespace TOV

#endif
