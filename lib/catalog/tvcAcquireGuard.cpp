// tvcAcquireGuard: the file given to the loader is the file the catalog described.
#include "tvcAcquireGuard.h"

#include "tovLoadReasons.h"
#include "tvcCatalogBook.h"

namespace TOV {

bool tvcAcquireGuard::Admit(const std::string&, std::string& strReason)
{
    // Without the inspected file nothing tells which file the loader would get.
    m_bChanged = true;
    strReason = Reason::kChangedSinceDescribed;
    return false;
}

bool tvcAcquireGuard::AdmitInspected(const std::string&, const Platform::ModuleInspection& inspected,
                                     std::string& strReason)
{
    // The held file's own stamp: a name looked up again could name another file by now.
    if (inspected.OpenFile && SameFile(m_Described, Platform::StampHeldFile(inspected.OpenFile.Value())))
        return true;
    m_bChanged = true;
    strReason = Reason::kChangedSinceDescribed;
    return false;
}

} // namespace TOV
