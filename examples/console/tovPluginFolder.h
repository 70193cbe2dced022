// tovPluginFolder: where ConsoleHost looks for plug-ins when no folder is given.
#ifndef TOV_CONSOLE_TOVPLUGINFOLDER_H
#define TOV_CONSOLE_TOVPLUGINFOLDER_H

// The default plug-in folder relative to the program's own folder: "../plugins" in the build
// tree, where the examples are built beside the programs, and the libdir's "tov/plugins" for an
// installed program ("../lib/x86_64-linux-gnu/tov/plugins" from /usr/bin on Debian).
extern const char* const g_szPluginFolderFromProgram;

#endif
