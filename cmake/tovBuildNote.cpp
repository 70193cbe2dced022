// The build note that tov_add_plugin adds to every module it builds, compiled with the
// module's own compiler and flags.
#include <tov/tovBuildNote.h>

TOV_PLUGIN_BUILD_NOTE();
