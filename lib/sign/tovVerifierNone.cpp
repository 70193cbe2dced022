// tovVerifier without a cryptography library (TOV_WITHOUT_SIGNATURES, for a system that has no
// libcrypto): no key is ever read, so no signature is ever trusted. A signed module is then
// what one signed by an unknown key is: refused where signatures are required.
#include "tovVerifier.h"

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
    strReason = "this build of tov has no cryptography library and verifies no signatures";
    return nullptr;
}

tvcPublicKey::~tvcPublicKey() = default;

bool tvcPublicKey::Verify(const unsigned char (&)[kDigestSize], const unsigned char*, std::size_t) const
{
    return false;
}

} // namespace Sign
} // namespace TOV
