// tovVerifier: the few operations of the platform's cryptography library that checking a
// signature needs: SHA-256, and an ECDSA P-256 public key read from PEM that verifies a
// signature of a digest. One implementation per platform (OpenSSL's libcrypto, Windows CNG);
// the build picks the file. Nothing here is cryptography of our own. Private to the library.
#ifndef TOV_SIGN_TOVVERIFIER_H
#define TOV_SIGN_TOVVERIFIER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "format/tovSignatureBlock.h"

namespace TOV {
namespace Sign {

constexpr std::size_t kDigestSize = 32;

// An incremental SHA-256.
class tvcSha256 {
public:
    tvcSha256();
    ~tvcSha256();
    tvcSha256(const tvcSha256&) = delete;
    tvcSha256& operator=(const tvcSha256&) = delete;

    // false once the library failed; Final then fails too.
    bool Update(const void* pData, std::size_t size);
    bool Final(unsigned char (&aDigest)[kDigestSize]);

private:
    void* m_pState;
};

// A trusted public key as the platform's library holds it.
class tvcPublicKey {
public:
    // The first key in strPem: a "PUBLIC KEY" (openssl pkey -pubout) or the key of a
    // "CERTIFICATE", whose validity then bounds the key's. Null, with strReason, when the text
    // holds neither, or a key of another kind than ECDSA P-256.
    static std::unique_ptr<tvcPublicKey> FromPem(const std::string& strPem, std::string& strReason);
    ~tvcPublicKey();
    tvcPublicKey(const tvcPublicKey&) = delete;
    tvcPublicKey& operator=(const tvcPublicKey&) = delete;

    // SHA-256 of the key's SubjectPublicKeyInfo (DER): the name a signature block gives it.
    const tvtKeyId& Id() const { return m_Id; }
    // A certificate's validity in seconds since 1970 (UTC); 0 when the key has no bound.
    std::int64_t NotBefore() const { return m_llNotBefore; }
    std::int64_t NotAfter() const { return m_llNotAfter; }
    // true when pSignature (DER, X9.62) is this key's signature of aDigest.
    bool Verify(const unsigned char (&aDigest)[kDigestSize], const unsigned char* pSignature,
                std::size_t size) const;

private:
    tvcPublicKey() = default;

    void* m_pKey = nullptr;
    tvtKeyId m_Id{};
    std::int64_t m_llNotBefore = 0;
    std::int64_t m_llNotAfter = 0;
};

} // namespace Sign
} // namespace TOV

#endif
