// tovVerifier through the Windows cryptography API: CNG (bcrypt) hashes and verifies, crypt32
// reads the PEM text, the DER key, certificate and signature.
#include "sign/tovVerifier.h"

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

namespace TOV {
namespace Sign {

namespace {

// The providers, opened once for the process and kept.
BCRYPT_ALG_HANDLE Provider(LPCWSTR pszAlgorithm)
{
    BCRYPT_ALG_HANDLE hAlgorithm = nullptr;
    return BCryptOpenAlgorithmProvider(&hAlgorithm, pszAlgorithm, nullptr, 0) == 0 ? hAlgorithm : nullptr;
}
BCRYPT_ALG_HANDLE Sha256Provider()
{
    // Initialised on the first call, by one thread even when several arrive together. A failed
    // opening is kept as well: the null stays for the life of the process, and every hash then
    // fails.
    static const BCRYPT_ALG_HANDLE s_hProvider = Provider(BCRYPT_SHA256_ALGORITHM);
    return s_hProvider;
}

// Seconds since 1970 of a FILETIME.
std::int64_t Seconds(const FILETIME& time)
{
    // A FILETIME counts steps of 100 ns from 1601, so ten million make a second, and 11644473600
    // seconds lie between 1601 and 1970: 116444736000000000 ticks give 0.
    const std::uint64_t uTicks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(uTicks / 10000000ULL) - 11644473600LL;
}

// The DER of the first PEM block in strPem.
bool DerOf(const std::string& strPem, std::vector<BYTE>& vecDer)
{
    DWORD dwSize = 0;
    // The first call, without a buffer, only reports the size needed; the second fills the buffer.
    if (!CryptStringToBinaryA(strPem.data(), static_cast<DWORD>(strPem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &dwSize, nullptr, nullptr))
        return false;
    vecDer.resize(dwSize);
    return CryptStringToBinaryA(strPem.data(), static_cast<DWORD>(strPem.size()), CRYPT_STRING_BASE64HEADER,
                                vecDer.data(), &dwSize, nullptr, nullptr) != FALSE;
}

// The curve P-256 as a key's algorithm parameters name it (its object identifier, DER).
constexpr BYTE kP256Parameters[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The algorithm identifier only says that the key is an elliptic curve key; its parameters name
// the curve. The lengths are compared first, so that memcmp never reads past a shorter parameter
// blob.
bool IsP256(const CERT_PUBLIC_KEY_INFO& info)
{
    return info.Algorithm.pszObjId != nullptr && std::strcmp(info.Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) == 0 &&
           info.Algorithm.Parameters.cbData == sizeof kP256Parameters &&
           std::memcmp(info.Algorithm.Parameters.pbData, kP256Parameters, sizeof kP256Parameters) == 0;
}

// Hashes one buffer in a single step. pDigest must have room for kDigestSize bytes and is written
// only on success; the local array is there because Final takes a reference to an array, not a
// pointer.
bool Sha256Of(const BYTE* pData, std::size_t size, unsigned char* pDigest)
{
    tvcSha256 hash;
    unsigned char aDigest[kDigestSize];
    if (!hash.Update(pData, size) || !hash.Final(aDigest))
        return false;
    std::memcpy(pDigest, aDigest, kDigestSize);
    return true;
}

// Puts the little-endian number of blob into the 32 bytes at pOut, big-endian; false when it
// does not fit (a sign byte of the DER integer, zero, may come on top).
bool BigEndianInto(const CRYPT_UINT_BLOB& blob, BYTE* pOut)
{
    DWORD dwSize = blob.cbData;
    // The most significant bytes are last, so leading zeros are dropped from the end: 33 bytes
    // topped by a zero count as 32 and fit.
    while (dwSize > 0 && blob.pbData[dwSize - 1] == 0)
        --dwSize;
    if (dwSize > 32)
        return false;
    // Byte 0, the least significant, lands in pOut[31]. A number of 31 bytes leaves pOut[0]
    // untouched, so the caller must hand in zeroed bytes.
    for (DWORD i = 0; i < dwSize; ++i)
        pOut[31 - i] = blob.pbData[i];
    return true;
}

} // namespace

tvcSha256::tvcSha256() : m_pState(nullptr)
{
    BCRYPT_HASH_HANDLE hHash = nullptr;
    if (Sha256Provider() != nullptr && BCryptCreateHash(Sha256Provider(), &hHash, nullptr, 0, nullptr, 0, 0) == 0)
        m_pState = hHash;
}

tvcSha256::~tvcSha256()
{
    if (m_pState != nullptr)
        BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(m_pState));
}

bool tvcSha256::Update(const void* pData, std::size_t size)
{
    auto* pBytes = static_cast<const unsigned char*>(pData);
    while (m_pState != nullptr && size > 0) {
        // BCryptHashData takes a 32-bit length, so a larger buffer goes in pieces of 1 GiB: 2.5
        // GiB makes two full pieces and one of half a GiB.
        const ULONG uChunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(m_pState), const_cast<PUCHAR>(pBytes), uChunk, 0) != 0) {
            BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(m_pState));
            // Null ends the loop, makes this and later calls fail, and keeps the destructor from
            // destroying the handle twice.
            m_pState = nullptr;
        }
        pBytes += uChunk;
        size -= uChunk;
    }
    return m_pState != nullptr;
}

bool tvcSha256::Final(unsigned char (&aDigest)[kDigestSize])
{
    return m_pState != nullptr &&
           BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(m_pState), aDigest, kDigestSize, 0) == 0;
}

std::unique_ptr<tvcPublicKey> tvcPublicKey::FromPem(const std::string& strPem, std::string& strReason)
{
    const std::size_t uCertificate = strPem.find("-----BEGIN CERTIFICATE-----");
    const std::size_t uPublic = strPem.find("-----BEGIN PUBLIC KEY-----");
    const bool bCertificate = uCertificate != std::string::npos && uCertificate < uPublic;
    std::vector<BYTE> vecDer;
    // The text is cut at the chosen block, since DerOf decodes the first one it meets and other
    // text or blocks may stand ahead of it.
    if ((!bCertificate && uPublic == std::string::npos) ||
        !DerOf(strPem.substr(bCertificate ? uCertificate : uPublic), vecDer)) {
        strReason = strPem.find("PRIVATE KEY-----") != std::string::npos
                        ? "a private key, not a public one (openssl pkey -pubout gives its public key)"
                        : "no PEM public key or certificate";
        return nullptr;
    }
    std::unique_ptr<tvcPublicKey> pKey(new tvcPublicKey);
    PCCERT_CONTEXT pCertificate = nullptr;
    CERT_PUBLIC_KEY_INFO* pDecoded = nullptr;
    // Points into either pCertificate or pDecoded and owns nothing, so both are released only at
    // the end, after the last use of pInfo.
    const CERT_PUBLIC_KEY_INFO* pInfo = nullptr;
    if (bCertificate) {
        pCertificate = CertCreateCertificateContext(X509_ASN_ENCODING, vecDer.data(), static_cast<DWORD>(vecDer.size()));
        if (pCertificate != nullptr) {
            pInfo = &pCertificate->pCertInfo->SubjectPublicKeyInfo;
            pKey->m_llNotBefore = Seconds(pCertificate->pCertInfo->NotBefore);
            pKey->m_llNotAfter = Seconds(pCertificate->pCertInfo->NotAfter);
        }
    } else {
        DWORD dwSize = 0;
        if (CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, vecDer.data(), static_cast<DWORD>(vecDer.size()),
                                CRYPT_DECODE_ALLOC_FLAG, nullptr, &pDecoded, &dwSize))
            pInfo = pDecoded;
    }
    bool bRead = false;
    if (pInfo == nullptr) {
        strReason = "no PEM public key or certificate";
    } else if (!IsP256(*pInfo)) {
        strReason = "not an ECDSA P-256 key";
    } else {
        // The id is the hash of the key's DER as a certificate holds it: encoded again here.
        BYTE* pSpki = nullptr;
        DWORD dwSpki = 0;
        BCRYPT_KEY_HANDLE hKey = nullptr;
        if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, pInfo, CRYPT_ENCODE_ALLOC_FLAG, nullptr,
                                 &pSpki, &dwSpki) ||
            !Sha256Of(pSpki, dwSpki, pKey->m_Id.data())) {
            strReason = "its public key cannot be encoded";
        } else if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(pInfo), 0,
                                                nullptr, &hKey)) {
            strReason = "the system cannot use the key";
        } else {
            // The key object owns the handle from here, and its destructor destroys it.
            pKey->m_pKey = hKey;
            bRead = true;
        }
        if (pSpki != nullptr)
            LocalFree(pSpki);
    }
    if (pDecoded != nullptr)
        LocalFree(pDecoded);
    if (pCertificate != nullptr)
        CertFreeCertificateContext(pCertificate);
    // Without bRead the half-filled key object is destroyed on return, and strReason has been set
    // by the branch that failed.
    return bRead ? std::move(pKey) : nullptr;
}

tvcPublicKey::~tvcPublicKey()
{
    if (m_pKey != nullptr)
        BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(m_pKey));
}

bool tvcPublicKey::Verify(const unsigned char (&aDigest)[kDigestSize], const unsigned char* pSignature,
                          std::size_t size) const
{
    // CNG takes r and s side by side, big-endian; the DER decoder gives each little-endian.
    CERT_ECC_SIGNATURE* pDecoded = nullptr;
    DWORD dwSize = 0;
    // The size limit comes first, so the cast to DWORD cannot cut the length short.
    if (size > 0xFFFF || !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ECC_SIGNATURE, pSignature, static_cast<DWORD>(size),
                                              CRYPT_DECODE_ALLOC_FLAG, nullptr, &pDecoded, &dwSize))
        return false;
    // The zeros pad short numbers: an r of 31 bytes fills aPair[1] to aPair[31] and leaves
    // aPair[0] zero, while s starts at aPair[32].
    BYTE aPair[64] = {};
    const bool bFits = BigEndianInto(pDecoded->r, aPair) && BigEndianInto(pDecoded->s, aPair + 32);
    LocalFree(pDecoded);
    // A status of 0 is success; a mismatch and an error both give another value and count as not
    // verified.
    return bFits && BCryptVerifySignature(static_cast<BCRYPT_KEY_HANDLE>(m_pKey), nullptr,
                                          const_cast<PUCHAR>(aDigest), kDigestSize, aPair, sizeof aPair, 0) == 0;
}

} // namespace Sign
} // namespace TOV
