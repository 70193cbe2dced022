// The guard of a catalog's Acquire: lets the loader have the file only while the file the gate
// inspected is the one the catalog described. Private to the library.
#ifndef TOV_CATALOG_TVCACQUIREGUARD_H
#define TOV_CATALOG_TVCACQUIREGUARD_H

#include <string>

#include "platform/tovFolderWatch.h"
#include "tvcServerAccess.h"

namespace TOV {

class tvcAcquireGuard final : public tvcLoadGuard {
public:
    // described: the stamp of the file as the catalog's gate read it.
    explicit tvcAcquireGuard(const Platform::FileStamp& described) : m_Described(described) {}

    bool Admit(const std::string& strFile, std::string& strReason) override;
    bool AdmitInspected(const std::string& strFile, const Platform::ModuleInspection& inspected,
                        std::string& strReason) override;
    void Done(const std::string&) override {}
    bool GuardsRecord() const override { return false; }

    // Whether the load was refused because the file is no longer the one described.
    bool Changed() const { return m_bChanged; }

private:
    const Platform::FileStamp m_Described;
    bool m_bChanged = false;
};

} // namespace TOV

#endif
