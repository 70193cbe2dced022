// The sandbox of a probe's file child on Linux: no new privileges, Landlock (nothing writable,
// no signal or abstract socket beyond the child's own processes) and a system-call filter whose
// refused calls fail with an error and are told on the child's answer descriptor. Prepared once
// in the helper, entered by each child after fork. Linux only; the helper's, never the library's.
#ifndef TOV_PLATFORM_LINUX_TOVPROBESANDBOX_H
#define TOV_PLATFORM_LINUX_TOVPROBESANDBOX_H

#include <cstdint>
#include <string>

namespace TOV {
namespace Platform {

// Builds what every child enters: the Landlock rule set and the filter's program (a single
// mapping larger than llMemoryBytes is refused too, when it is not 0). Returns what the sandbox
// lacks on this system, empty when it is complete ("partial, the kernel has no Landlock").
std::string SandboxPrepare(std::int64_t llMemoryBytes);
// In the helper, once, before its first child: no new privileges and the filter, which every
// child inherits (a filter made per child would cost each its own compilation in the kernel).
// false when it could not be entered (no child may start).
bool SandboxHelper();
// In a file's child, before the module is opened: a Landlock domain of its own, and refused
// calls told as answer lines on fdAnswer. false when it could not be entered (the child must
// not go on).
bool SandboxEnter(int fdAnswer);

} // namespace Platform
} // namespace TOV

#endif
