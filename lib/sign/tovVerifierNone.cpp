// tovVerifier for a build without a cryptography library (TOV_SIGNATURES=OFF): nothing can be
// hashed and no key can be read, so no signature is ever taken for good. A policy that requires
// signatures refuses every module; one that warns names the reason.
#include "sign/tovVerifier.h"

namespace TOV {
namespace Sign {

tvcSha256::tvcSha256() : m_pState(nullptr) {}

tvcSha256::~tvcSha256() = default;

bool tvcSha256::Update(const void*, std::size_t)
{
    return false;
}

bool tvcSha256::Final(unsigned char (&)[kDigestSize])
{
    return false;
}

std::unique_ptr<tvcPublicKey> tvcPublicKey::FromPem(const std::string&, std::string& strReason)
{
    strReason = "this build of tov checks no signatures (built without a cryptography library)";
    return nullptr;
}

tvcPublicKey::~tvcPublicKey() = default;

bool tvcPublicKey::Verify(const unsigned char (&)[kDigestSize], const unsigned char*, std::size_t) const
{
    return false;
}

} // namespace Sign
} // namespace TOV
