// tovPluginFolder: the default plug-in folder, which the build sets for each copy of the program.
#include "tovPluginFolder.h"

#ifndef TOV_PLUGIN_FOLDER_FROM_PROGRAM
#error "TOV_PLUGIN_FOLDER_FROM_PROGRAM must name the plug-in folder relative to the program's folder"
#endif

const char* const g_szPluginFolderFromProgram = TOV_PLUGIN_FOLDER_FROM_PROGRAM;
