// tovKeyRing: the public keys a host trusts, read once from key files and folders of them.
// Immutable once read, so that many loads may share one. Private to the library.
#ifndef TOV_SIGN_TOVKEYRING_H
#define TOV_SIGN_TOVKEYRING_H

#include <memory>
#include <string>
#include <vector>

#include "sign/tovVerifier.h"

namespace TOV {
namespace Sign {

struct tvsTrustedKey {
    std::string strFile;   // the key file it was read from
    std::string strSigner; // how reports name it: "NAME (sha256:16 hex digits)", NAME the file's stem
    std::unique_ptr<tvcPublicKey> pKey;
};

class tvcKeyRing {
public:
    // Reads each of vecPaths: a PEM key file, or a folder whose files ending ".pem" are key
    // files. Every key that can be read is kept; Problems() names the paths that could not be.
    static std::shared_ptr<const tvcKeyRing> Read(const std::vector<std::string>& vecPaths);

    // The trusted key with that id, or null.
    const tvsTrustedKey* Find(const tvtKeyId& keyId) const;
    // "FILE: WHY" for every path that gave no key, joined by "; "; empty when all gave one.
    const std::string& Problems() const { return m_strProblems; }
    std::size_t Count() const { return m_vecKeys.size(); }

private:
    void ReadFile(const std::string& strFile);
    void Problem(const std::string& strPath, const std::string& strWhy);

    std::vector<tvsTrustedKey> m_vecKeys;
    std::string m_strProblems;
};

} // namespace Sign
} // namespace TOV

#endif
