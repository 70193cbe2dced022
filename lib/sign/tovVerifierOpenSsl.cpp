// tovVerifier through OpenSSL's libcrypto (3.0 and later): EVP digests, PEM keys, EVP verify.
#include "sign/tovVerifier.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>

namespace TOV {
namespace Sign {

namespace {

// Computes SHA-256 digests and checks ECDSA P-256 signatures by handing the work to libcrypto. A
// hash object keeps its digest context behind an untyped pointer, and null there marks a failed
// hash, so later calls of Update or Final return false. FromPem parses the text, checks the curve
// and hashes the encoded key into the id; a step that fails gives a reason and no key. Verify
// works on the key FromPem stored and on a digest finished beforehand.
EVP_MD_CTX* Context(void* pState)
{
    return static_cast<EVP_MD_CTX*>(pState);
}

// Seconds since 1970 of an ASN.1 time; 0 when it cannot be read.
std::int64_t Seconds(const ASN1_TIME* pTime)
{
    struct tm when {};
    if (pTime == nullptr || ASN1_TIME_to_tm(pTime, &when) != 1)
        return 0;
    // timegm takes the fields as UTC; mktime would shift the result by the machine's time zone.
    return static_cast<std::int64_t>(timegm(&when));
}

} // namespace

tvcSha256::tvcSha256() : m_pState(EVP_MD_CTX_new())
{
    if (m_pState != nullptr && EVP_DigestInit_ex(Context(m_pState), EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(Context(m_pState));
        m_pState = nullptr;
    }
}

tvcSha256::~tvcSha256()
{
    EVP_MD_CTX_free(Context(m_pState));
}

bool tvcSha256::Update(const void* pData, std::size_t size)
{
    if (m_pState != nullptr && EVP_DigestUpdate(Context(m_pState), pData, size) != 1) {
        EVP_MD_CTX_free(Context(m_pState));
        m_pState = nullptr;
    }
    return m_pState != nullptr;
}

bool tvcSha256::Final(unsigned char (&aDigest)[kDigestSize])
{
    unsigned int uSize = 0;
    return m_pState != nullptr && EVP_DigestFinal_ex(Context(m_pState), aDigest, &uSize) == 1 &&
           uSize == kDigestSize;
}

std::unique_ptr<tvcPublicKey> tvcPublicKey::FromPem(const std::string& strPem, std::string& strReason)
{
    BIO* pBio = BIO_new_mem_buf(strPem.data(), static_cast<int>(strPem.size()));
    if (pBio == nullptr) {
        strReason = "out of memory";
        return nullptr;
    }
    std::unique_ptr<tvcPublicKey> pKey(new tvcPublicKey);
    EVP_PKEY* pPublic = nullptr;
    const std::size_t uCertificate = strPem.find("-----BEGIN CERTIFICATE-----");
    const std::size_t uPublic = strPem.find("-----BEGIN PUBLIC KEY-----");
    // npos is the largest size_t, so a certificate with no public key block after it passes this
    // test too; with both present, the earlier block wins.
    if (uCertificate != std::string::npos && uCertificate < uPublic) {
        if (X509* pCertificate = PEM_read_bio_X509(pBio, nullptr, nullptr, nullptr)) {
            pPublic = X509_get_pubkey(pCertificate);
            pKey->m_llNotBefore = Seconds(X509_get0_notBefore(pCertificate));
            pKey->m_llNotAfter = Seconds(X509_get0_notAfter(pCertificate));
            X509_free(pCertificate);
        }
    } else if (uPublic != std::string::npos) {
        pPublic = PEM_read_bio_PUBKEY(pBio, nullptr, nullptr, nullptr);
    }
    BIO_free(pBio);
    if (pPublic == nullptr) {
        strReason = strPem.find("PRIVATE KEY-----") != std::string::npos
                        ? "a private key, not a public one (openssl pkey -pubout gives its public key)"
                        : "no PEM public key or certificate";
        return nullptr;
    }
    char szGroup[64] = {};
    std::size_t uGroup = 0;
    if (EVP_PKEY_get_base_id(pPublic) != EVP_PKEY_EC ||
        EVP_PKEY_get_group_name(pPublic, szGroup, sizeof szGroup, &uGroup) != 1 ||
        (std::strcmp(szGroup, "prime256v1") != 0 && std::strcmp(szGroup, "P-256") != 0)) {
        EVP_PKEY_free(pPublic);
        strReason = "not an ECDSA P-256 key";
        return nullptr;
    }
    unsigned char* pDer = nullptr;
    // With pDer null, i2d_PUBKEY allocates the buffer itself, hence the OPENSSL_free below, which
    // also accepts null after a failure.
    const int iDer = i2d_PUBKEY(pPublic, &pDer);
    unsigned int uIdSize = 0;
    const bool bId = iDer > 0 && EVP_Digest(pDer, static_cast<std::size_t>(iDer), pKey->m_Id.data(), &uIdSize,
                                            EVP_sha256(), nullptr) == 1;
    OPENSSL_free(pDer);
    if (!bId) {
        EVP_PKEY_free(pPublic);
        strReason = "its public key cannot be encoded";
        return nullptr;
    }
    // From here the key object owns pPublic and its destructor frees it; the failures above had to
    // free it themselves, as m_pKey was still null.
    pKey->m_pKey = pPublic;
    return pKey;
}

tvcPublicKey::~tvcPublicKey()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_pKey));
}

bool tvcPublicKey::Verify(const unsigned char (&aDigest)[kDigestSize], const unsigned char* pSignature,
                          std::size_t size) const
{
    EVP_PKEY_CTX* pContext = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(m_pKey), nullptr);
    // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative value for an error, so
    // only a comparison with 1 keeps errors from counting as good.
    const bool bGood = pContext != nullptr && EVP_PKEY_verify_init(pContext) == 1 &&
                       EVP_PKEY_verify(pContext, pSignature, size, aDigest, kDigestSize) == 1;
    EVP_PKEY_CTX_free(pContext);
    return bGood;
}

} // namespace Sign
} // namespace TOV
