// The operating-system services of the probe's helper program (tovProbe), and of nothing else:
// how it serves the library's requests (a child per file where the system can fork, the file
// checked in the helper itself where it cannot), the sandbox around the code it runs, and the
// end of every process that code started. One implementation per platform; the helper links
// them, the library never does.
#ifndef TOV_PLATFORM_TOVPROBEHELPER_H
#define TOV_PLATFORM_TOVPROBEHELPER_H

#include <string>

#include "probe/tovProbeProtocol.h"

namespace TOV {
namespace Platform {

// Checks one file, writing its answer with ProbeAnswerWrite (a helper's own function).
using tvfProbeOne = void (*)(const std::string& strFile);

// Serves the requests of the helper's standard input until it ends, writing the stream of
// tovProbeProtocol.h to hChannel; pfnProbe runs where the platform contains it. Returns the
// helper's exit code.
int ProbeServe(void* hChannel, const Probe::tvsSettings& settings, tvfProbeOne pfnProbe);

// Writes bytes of the answer of the file being checked; false when they cannot be written. The
// answer's first line is the service's: the check starts with its first step.
bool ProbeAnswerWrite(const std::string& strBytes);
// Tells which step (Probe::kSteps) the check of the file has reached, where the platform can
// without a write that wakes its reader: Linux keeps it in memory the helper reads when the
// child has ended; Windows sends the step line at once.
void ProbeStep(const char* pszStep);

} // namespace Platform
} // namespace TOV

#endif
