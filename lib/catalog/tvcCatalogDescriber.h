// What a catalog says of its files: each one through the load gate (the held file stamped as it
// was read), its description, and for the modules whose note holds no record the probe's
// verdict from a child process. Private to the library.
#ifndef TOV_CATALOG_TVCCATALOGDESCRIBER_H
#define TOV_CATALOG_TVCCATALOGDESCRIBER_H

#include <functional>
#include <string>
#include <vector>

#include <tov/tvcPluginProbe.h>

#include "sign/tovSignatureCheck.h"
#include "tvcCatalogBook.h"

namespace TOV {

// What the host asked to hear of the probe (tvcPluginCatalog::SetProbeFilter, SetProbeCallback).
struct tvsProbeHooks {
    std::function<bool(const std::string&, std::string&)> fnProbeFilter;
    std::function<void(const tvsProbeResult&)> fnProbed;
};

class tvcCatalogDescriber {
public:
    // bStrict and trust: the place rule and the signature rule of the server that will load
    // the files; pProbe: null when modules without a record are not probed.
    tvcCatalogDescriber(bool bStrict, const Sign::tvsTrust& trust, tvcPluginProbe* pProbe,
                        const tvsProbeHooks& hooks)
        : m_bStrict(bStrict), m_Trust(trust), m_pProbe(pProbe), m_hooks(hooks)
    {
    }

    // One item per file, in their order; the probe's children run side by side. strFolder,
    // when every file lies in it (a scan's candidates), is held open for their inspections, so
    // that the way to it is judged once, as a scan judges it.
    std::vector<tvsCatalogItem> Describe(const std::vector<std::string>& vecFiles,
                                         const std::string& strFolder = std::string()) const;

private:
    const bool m_bStrict;
    const Sign::tvsTrust m_Trust;
    tvcPluginProbe* const m_pProbe;
    const tvsProbeHooks& m_hooks;
};

} // namespace TOV

#endif
