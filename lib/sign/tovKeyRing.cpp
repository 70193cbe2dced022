// tovKeyRing: reading the trusted keys.
#include "sign/tovKeyRing.h"

#include "platform/tovPlatform.h"
#include "platform/tovPlatformProcess.h"

namespace TOV {
namespace Sign {

namespace {

// A PEM key or certificate is a few kilobytes; a chain of them stays far below this.
constexpr std::size_t kMaxKeyFileBytes = 65536;

// "keys/acme.pem" gives "acme" and "a.b.pem" gives "a.b". A dot in first place is no extension, so
// ".pem" stays whole. Both kinds of slash separate on every platform.
std::string StemOf(const std::string& strFile)
{
    const std::size_t uSlash = strFile.find_last_of("/\\");
    std::string strName = uSlash == std::string::npos ? strFile : strFile.substr(uSlash + 1);
    const std::size_t uDot = strName.rfind('.');
    if (uDot != std::string::npos && uDot > 0)
        strName.erase(uDot);
    return strName;
}

} // namespace

std::shared_ptr<const tvcKeyRing> tvcKeyRing::Read(const std::vector<std::string>& vecPaths)
{
    auto pRing = std::make_shared<tvcKeyRing>();
    for (const std::string& strPath : vecPaths) {
        // A path list with two separators side by side yields an empty path, which is passed over
        // without a problem.
        if (strPath.empty())
            continue;
        std::string strWhy;
        const std::string strFolder = Platform::ResolveDirectory(strPath, strWhy);
        // What does not resolve to a folder is tried as a file. The reason in strWhy is dropped,
        // because ReadFile reports its own.
        if (strFolder.empty()) {
            pRing->ReadFile(strPath);
            continue;
        }
        const std::vector<std::string> vecNames = Platform::ListMatchingNames(strFolder, "*.pem");
        if (vecNames.empty())
            pRing->Problem(strPath, "a folder without key files (*.pem)");
        for (const std::string& strName : vecNames)
            pRing->ReadFile(Platform::JoinPath(strFolder, strName));
    }
    return pRing;
}

void tvcKeyRing::ReadFile(const std::string& strFile)
{
    std::string strText;
    std::string strWhy;
    if (!Platform::ReadSmallFile(strFile, strText, kMaxKeyFileBytes, strWhy)) {
        Problem(strFile, strWhy.empty() ? "no such file" : strWhy);
        return;
    }
    tvsTrustedKey key;
    key.pKey = tvcPublicKey::FromPem(strText, strWhy);
    // Only entries with a key get into m_vecKeys, so Find can use pKey untested.
    if (!key.pKey) {
        Problem(strFile, "not a key: " + strWhy);
        return;
    }
    if (Find(key.pKey->Id()) != nullptr)
        return; // the same key twice: the first file names it
    key.strFile = strFile;
    key.strSigner = StemOf(strFile) + " (sha256:" + KeyIdText(key.pKey->Id()).substr(0, 16) + ")";
    m_vecKeys.push_back(std::move(key));
}

void tvcKeyRing::Problem(const std::string& strPath, const std::string& strWhy)
{
    if (!m_strProblems.empty())
        m_strProblems += "; ";
    m_strProblems += strPath + ": " + strWhy;
}

// The pointer leads into m_vecKeys and is good as long as the ring lives: Read hands the ring out
// as const, so the vector no longer grows.
const tvsTrustedKey* tvcKeyRing::Find(const tvtKeyId& keyId) const
{
    for (const tvsTrustedKey& key : m_vecKeys) {
        if (key.pKey->Id() == keyId)
            return &key;
    }
    return nullptr;
}

} // namespace Sign
} // namespace TOV
