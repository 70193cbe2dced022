/// \file
/// tveSignaturePolicy: what a host does with its makers' signatures on plug-in modules.
#ifndef TOV_TVESIGNATUREPOLICY_H
#define TOV_TVESIGNATUREPOLICY_H

#include <cstdint>

namespace TOV {

/// How the load gate treats the signature block at a module's end (tvcPluginServer::SetTrustedKeys).
enum tveSignaturePolicy : std::int32_t {
    tvgOff = 0,    ///< signatures are not read at all: loading as without them (the default)
    tvgWarn = 1,   ///< checked; a module loads anyway, and its note says who signed it or why not
    tvgRequire = 2 ///< only a module signed by a trusted key and unchanged since is loaded
};

/// "off", "warn" or "require".
inline const char* SignaturePolicyText(tveSignaturePolicy ePolicy)
{
    return ePolicy == tvgRequire ? "require" : ePolicy == tvgWarn ? "warn" : "off";
}

} // namespace TOV

#endif
