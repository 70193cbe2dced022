// Placeholder: the authoring header for plug-in modules.
#ifndef TOV_TOVPLUGIN_H
#define TOV_TOVPLUGIN_H
#include <tov/tovEntryPoints.h>
#endif
