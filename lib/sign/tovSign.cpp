// tovSign: signs a built plug-in module with its maker's private key, appending the signature
// block (format/tovSignatureBlock.h) that hosts check before loading. Signing uses OpenSSL's
// libcrypto; the key is a PEM file from `openssl genpkey -algorithm EC -pkeyopt
// ec_paramgen_curve:P-256`.
//
//   tovSign --key KEY.pem FILE [--out SIGNED]
//
// A file that carries a block already is signed afresh: the old block is dropped first, so a
// module is never signed twice. Without --out the file is replaced in one step (a new file
// renamed into its place), so a host never sees it half written.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "format/tovMemorySource.h"
#include "format/tovSignatureBlock.h"

namespace {

using namespace TOV;

// Signs a module file and writes it out with the signature block at its end. main reads the key,
// then the whole file into memory, cuts off a block it finds there, signs the SHA-256 digest of
// the remaining bytes and appends a new block. WriteFile stores the result under a temporary name
// and renames it into place. main owns the private key once ReadPrivateKey has returned it and has
// to free it on every way out. Failures end with exit code 1, wrong usage with 2.
int Fail(const std::string& strWhat)
{
    std::fprintf(stderr, "tovSign: %s\n", strWhat.c_str());
    return 1;
}

bool ReadFile(const std::string& strPath, std::vector<unsigned char>& vecBytes, std::string& strWhy)
{
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr) {
        strWhy = std::strerror(errno);
        return false;
    }
    unsigned char aBuffer[65536];
    std::size_t uGot = 0;
    while ((uGot = std::fread(aBuffer, 1, sizeof aBuffer, pFile)) > 0)
        vecBytes.insert(vecBytes.end(), aBuffer, aBuffer + uGot);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // has to be asked before the file is closed.
    const bool bRead = std::ferror(pFile) == 0;
    std::fclose(pFile);
    if (!bRead)
        strWhy = "read error";
    return bRead;
}

// The caller owns the key it gets and frees it with EVP_PKEY_free. On null there is nothing to
// free, and strWhy says why.
EVP_PKEY* ReadPrivateKey(const std::string& strPath, std::string& strWhy)
{
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr) {
        strWhy = std::strerror(errno);
        return nullptr;
    }
    EVP_PKEY* pKey = PEM_read_PrivateKey(pFile, nullptr, nullptr, nullptr);
    std::fclose(pFile);
    char szGroup[64] = {};
    std::size_t uGroup = 0;
    // The same curve goes by two names, prime256v1 and P-256, so either is accepted. A readable
    // key of another type or curve is freed here.
    if (pKey == nullptr) {
        strWhy = "not a PEM private key";
    } else if (EVP_PKEY_get_base_id(pKey) != EVP_PKEY_EC ||
               EVP_PKEY_get_group_name(pKey, szGroup, sizeof szGroup, &uGroup) != 1 ||
               (std::strcmp(szGroup, "prime256v1") != 0 && std::strcmp(szGroup, "P-256") != 0)) {
        strWhy = "not an ECDSA P-256 key (openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256)";
        EVP_PKEY_free(pKey);
        pKey = nullptr;
    }
    return pKey;
}

// keyId becomes the SHA-256 of the public key in its DER form, so it depends on the key alone and
// not on the file being signed.
bool SignBytes(EVP_PKEY* pKey, const std::vector<unsigned char>& vecBytes, Sign::tvtKeyId& keyId,
          std::vector<unsigned char>& vecSignature)
{
    unsigned char* pDer = nullptr;
    // With a null pDer, i2d_PUBKEY allocates the buffer itself, which then has to go back through
    // OPENSSL_free.
    const int iDer = i2d_PUBKEY(pKey, &pDer);
    unsigned int uSize = 0;
    const bool bId = iDer > 0 && EVP_Digest(pDer, static_cast<std::size_t>(iDer), keyId.data(), &uSize,
                                            EVP_sha256(), nullptr) == 1;
    OPENSSL_free(pDer);
    unsigned char aDigest[32];
    if (!bId || EVP_Digest(vecBytes.data(), vecBytes.size(), aDigest, &uSize, EVP_sha256(), nullptr) != 1)
        return false;
    // EVP_PKEY_sign does not hash; it signs the digest it is given, which is why aDigest is
    // computed first.
    EVP_PKEY_CTX* pContext = EVP_PKEY_CTX_new(pKey, nullptr);
    std::size_t uSignature = 0;
    // The call with a null buffer only asks for the largest size a signature may have.
    bool bSigned = pContext != nullptr && EVP_PKEY_sign_init(pContext) == 1 &&
                   EVP_PKEY_sign(pContext, nullptr, &uSignature, aDigest, sizeof aDigest) == 1;
    if (bSigned) {
        vecSignature.resize(uSignature);
        bSigned = EVP_PKEY_sign(pContext, vecSignature.data(), &uSignature, aDigest, sizeof aDigest) == 1;
        // An ECDSA signature in DER varies in length, so the vector is cut to what the second call
        // really wrote.
        vecSignature.resize(uSignature);
    }
    EVP_PKEY_CTX_free(pContext);
    return bSigned && uSignature <= Sign::kMaxSignatureSize;
}

bool WriteFile(const std::string& strPath, const std::vector<unsigned char>& vecBytes, mode_t mode,
               std::string& strWhy)
{
    // The new file lies in the target's folder because rename cannot cross file systems. The
    // process id keeps two runs on the same target apart.
    const std::string strNew = strPath + ".tovsign-" + std::to_string(getpid());
    FILE* pFile = std::fopen(strNew.c_str(), "wb");
    if (pFile == nullptr) {
        strWhy = std::strerror(errno);
        return false;
    }
    const bool bWritten = std::fwrite(vecBytes.data(), 1, vecBytes.size(), pFile) == vecBytes.size();
    // fclose writes out what is still buffered, so a full disk may show only here. Its result
    // counts as much as that of fwrite.
    const bool bClosed = std::fclose(pFile) == 0;
    // The mode is set before the rename, so the target's name never stands for a file with the
    // wrong permissions. The first step that fails stops the rest, and the old target stays.
    if (!bWritten || !bClosed || chmod(strNew.c_str(), mode) != 0 || std::rename(strNew.c_str(), strPath.c_str()) != 0) {
        strWhy = std::strerror(errno);
        std::remove(strNew.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string strKey;
    std::string strFile;
    std::string strOut;
    // An unknown option, an option without its value or a second file name clears both names and
    // ends the loop, so the test below prints the usage. Of a repeated --key or --out the last one
    // counts.
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if ((strArg == "--key" || strArg == "--out") && i + 1 < argc)
            (strArg == "--key" ? strKey : strOut) = argv[++i];
        else if (strFile.empty() && !strArg.empty() && strArg[0] != '-')
            strFile = strArg;
        else
            strFile.clear(), strKey.clear(), i = argc;
    }
    if (strKey.empty() || strFile.empty()) {
        std::fprintf(stderr, "usage: tovSign --key KEY.pem FILE [--out SIGNED]\n"
                             "Appends the signature of KEY.pem (ECDSA P-256) to the plug-in module FILE.\n");
        return 2;
    }
    std::string strWhy;
    EVP_PKEY* pKey = ReadPrivateKey(strKey, strWhy);
    if (pKey == nullptr)
        return Fail(strKey + ": " + strWhy);
    std::vector<unsigned char> vecBytes;
    if (!ReadFile(strFile, vecBytes, strWhy)) {
        EVP_PKEY_free(pKey);
        return Fail(strFile + ": " + strWhy);
    }
    // A block of an earlier signing goes; a damaged one is refused rather than signed over.
    Platform::MemorySource source(vecBytes.data(), vecBytes.size());
    const Sign::tvsSignatureBlock old = Sign::ReadSignatureBlock(source);
    if (old.eFound == Sign::kDamaged) {
        EVP_PKEY_free(pKey);
        return Fail(strFile + ": " + old.strReason);
    }
    // uSignedSize is the length before the old block: a module of 1000 bytes plus its block
    // shrinks to 1000 again.
    if (old.eFound == Sign::kBlock)
        vecBytes.resize(static_cast<std::size_t>(old.uSignedSize));
    Sign::tvtKeyId keyId{};
    std::vector<unsigned char> vecSignature;
    const bool bSigned = SignBytes(pKey, vecBytes, keyId, vecSignature);
    EVP_PKEY_free(pKey);
    if (!bSigned)
        return Fail(strFile + ": signing failed");
    // Made before the insertion, while vecBytes.size() is still the number of signed bytes.
    const std::vector<unsigned char> vecBlock = Sign::MakeSignatureBlock(vecBytes.size(), keyId, vecSignature);
    vecBytes.insert(vecBytes.end(), vecBlock.begin(), vecBlock.end());
    struct stat info {};
    // The mode comes from the input file, with --out too. The mask drops the file type bits and
    // keeps the permissions.
    const mode_t mode = stat(strFile.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
    const std::string& strTarget = strOut.empty() ? strFile : strOut;
    if (!WriteFile(strTarget, vecBytes, mode, strWhy))
        return Fail(strTarget + ": " + strWhy);
    return 0;
}
