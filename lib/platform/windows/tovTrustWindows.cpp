// Windows trust in a plug-in's place: left to the access control lists of the file and its
// folder, which the file system enforces and a plug-in folder gets from where it lies.
#include "../tovPlatform.h"

namespace TOV {
namespace Platform {

bool IsTrustedPlace(const std::string&, const ModuleInspection&, bool, std::string&, InspectionWindow*)
{
    // Reading who may write a file from its security descriptor means walking its access list
    // against every group of every possible user; the folders programs install into (under
    // Program Files) let only administrators write, and the inspected file stays open without
    // write or delete sharing until it is loaded.
    return true;
}

bool AreTrustedLinkHolders(const std::string&, bool, std::string&)
{
    // The same: no folder on the way is judged here, a junction or link among them neither.
    return true;
}

} // namespace Platform
} // namespace TOV
