// tovProbeFiles: several module files probed in child processes at once.
#ifndef TOV_CONSOLE_TOVPROBEFILES_H
#define TOV_CONSOLE_TOVPROBEFILES_H

#include <string>
#include <vector>

#include <tov/tvsProbeResult.h>

// Probes every file of vecFiles in a child process of its own and returns one result per file,
// in that order. As many children run at once as a probe runs for a folder (one per processor
// this process may use), each child given iTimeoutMs (the probe's default when 0).
std::vector<TOV::tvsProbeResult> ProbeFiles(const std::vector<std::string>& vecFiles, int iTimeoutMs);

#endif
