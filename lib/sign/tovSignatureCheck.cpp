// tovSignatureCheck: reading, hashing and verifying one file's signature, and remembering it.
#include "sign/tovSignatureCheck.h"

#include <chrono>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/tovPlatform.h"
#include "tovLoadReasons.h"

namespace TOV {
namespace Sign {

namespace {

// The inspected file through the descriptor or handle it holds.
class HeldFileSource final : public Platform::ModuleSource {
public:
    // Only a reference is kept, so the inspection has to outlive the source.
    explicit HeldFileSource(const Platform::ModuleInspection& inspected) : m_Inspected(inspected) {}

    std::uint64_t Size() const override { return m_Inspected.uSize; }

    bool Read(std::uint64_t offset, void* pBuffer, std::size_t size) override
    {
        // The sum offset + size could wrap around, so the rest of the file is compared instead. In
        // a file of 100 bytes, 60 bytes at offset 50 are refused because only 50 are left.
        return offset <= m_Inspected.uSize && size <= m_Inspected.uSize - offset &&
               Platform::ReadHeldFile(m_Inspected.OpenFile, offset, pBuffer, size);
    }

private:
    const Platform::ModuleInspection& m_Inspected;
};

// What makes a file the one checked before: its identity, size and times. A write changes the
// change time, which no user can set back.
using tvtFileState = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;

tvtFileState StateOf(const Platform::ModuleInspection& inspected)
{
    return tvtFileState(inspected.uVolume, inspected.uFileIndex, inspected.uSize, inspected.llChangeTime,
                        inspected.llModifyTime);
}

// The files verified in this process and the key that verified each. Bounded: a process that
// checks ever new files forgets them all now and then, and checks them again.
struct tvsCheckedFiles {
    static constexpr std::size_t kMaxFiles = 65536;
    std::mutex Mutex;
    std::map<tvtFileState, tvtKeyId> mapFiles;
};
tvsCheckedFiles& CheckedFiles()
{
    // Never destroyed: servers in globals load during exit too.
    static tvsCheckedFiles* const s_pFiles = new tvsCheckedFiles;
    return *s_pFiles;
}

bool Remembered(const tvtFileState& state, tvtKeyId& keyId)
{
    tvsCheckedFiles& files = CheckedFiles();
    std::lock_guard<std::mutex> lock(files.Mutex);
    const auto it = files.mapFiles.find(state);
    if (it == files.mapFiles.end())
        return false;
    // The id is copied while the lock is held; a reference into the map could be left dangling
    // when another thread clears it.
    keyId = it->second;
    return true;
}

void Remember(const tvtFileState& state, const tvtKeyId& keyId)
{
    tvsCheckedFiles& files = CheckedFiles();
    std::lock_guard<std::mutex> lock(files.Mutex);
    // Tested before the insertion, so the map does not grow past kMaxFiles.
    if (files.mapFiles.size() >= tvsCheckedFiles::kMaxFiles)
        files.mapFiles.clear();
    files.mapFiles[state] = keyId;
}

// "YYYY-MM-DD" of a time in seconds since 1970 (UTC), from the civil calendar.
std::string DateOf(std::int64_t llSeconds)
{
    // Division truncates toward zero, so a negative time with a remainder needs one day less: -1
    // second is day -1, not day 0.
    std::int64_t llDays = llSeconds / 86400 - (llSeconds % 86400 < 0 ? 1 : 0);
    // Moves day zero from 1970-01-01 back to 1 March of year 0. With years starting in March, the
    // leap day is the last day of its year. For 0 seconds the steps below give era 4, day of era
    // 135080, year of era 369 and day of year 306.
    llDays += 719468;
    const std::int64_t llEra = (llDays >= 0 ? llDays : llDays - 146096) / 146097;
    const std::int64_t llDayOfEra = llDays - llEra * 146097;
    const std::int64_t llYearOfEra = (llDayOfEra - llDayOfEra / 1460 + llDayOfEra / 36524 - llDayOfEra / 146096) / 365;
    const std::int64_t llDayOfYear = llDayOfEra - (365 * llYearOfEra + llYearOfEra / 4 - llYearOfEra / 100);
    // Month 0 is March. Day 306 gives month index 10 and day 1, thus January; January and February
    // belong to the next civil year, so 369 + 1600 + 1 is 1970.
    const std::int64_t llMonthIndex = (5 * llDayOfYear + 2) / 153;
    const std::int64_t llDay = llDayOfYear - (153 * llMonthIndex + 2) / 5 + 1;
    const std::int64_t llMonth = llMonthIndex < 10 ? llMonthIndex + 3 : llMonthIndex - 9;
    const std::int64_t llYear = llYearOfEra + llEra * 400 + (llMonth <= 2 ? 1 : 0);
    char szDate[64];
    std::snprintf(szDate, sizeof szDate, "%04lld-%02lld-%02lld", static_cast<long long>(llYear),
                  static_cast<long long>(llMonth), static_cast<long long>(llDay));
    return szDate;
}

// Why the key may not vouch for anything now, or empty.
std::string OutOfDate(const tvsTrustedKey& key)
{
    const std::int64_t llNow = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    // A bound of 0 means there is none. Both bounds are inclusive: in the very second of NotAfter
    // the key still counts.
    if (key.pKey->NotAfter() != 0 && llNow > key.pKey->NotAfter())
        return Reason::KeyExpired(key.strSigner, DateOf(key.pKey->NotAfter()));
    if (key.pKey->NotBefore() != 0 && llNow < key.pKey->NotBefore())
        return Reason::KeyNotYetValid(key.strSigner, DateOf(key.pKey->NotBefore()));
    return std::string();
}

// Adds to the reason what may lie behind it, such as a ring without keys or key files that could
// not be read.
tvsSignatureCheck Untrusted(std::string strWhat, const tvcKeyRing* pKeys)
{
    tvsSignatureCheck check;
    check.strWhat = std::move(strWhat);
    if (pKeys == nullptr || pKeys->Count() == 0)
        check.strWhat += Reason::kNoTrustedKeys;
    if (pKeys != nullptr && !pKeys->Problems().empty())
        check.strWhat += Reason::KeyProblems(pKeys->Problems());
    return check;
}

// The dates are checked on each call, for remembered files too, so a key that expires while the
// process runs is refused from then on.
tvsSignatureCheck Trusted(const tvsTrustedKey& key)
{
    tvsSignatureCheck check;
    const std::string strOutOfDate = OutOfDate(key);
    if (!strOutOfDate.empty()) {
        check.strWhat = strOutOfDate;
        return check;
    }
    check.bTrusted = true;
    check.strSigner = key.strSigner;
    check.strWhat = Reason::SignedBy(key.strSigner);
    return check;
}

// Relaxed order is enough, as the number stands alone and no other data is published through it.
std::atomic<std::uint64_t> g_uHashedFiles{0};

// true when the bytes before the block are what key signed.
bool Matches(HeldFileSource& source, const tvsSignatureBlock& block, const tvcPublicKey& key)
{
    // Counted before the first read, so an attempt that fails is counted as well.
    g_uHashedFiles.fetch_add(1, std::memory_order_relaxed);
    tvcSha256 hash;
    unsigned char aBuffer[32768];
    for (std::uint64_t offset = 0; offset < block.uSignedSize;) {
        // Takes a full buffer or what is left: 70000 bytes are read as 32768, 32768 and 4464. The
        // minimum is formed in 64 bits before it is narrowed.
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof aBuffer, block.uSignedSize - offset));
        if (!source.Read(offset, aBuffer, size) || !hash.Update(aBuffer, size))
            return false;
        offset += size;
    }
    unsigned char aDigest[kDigestSize];
    return hash.Final(aDigest) && key.Verify(aDigest, block.vecSignature.data(), block.vecSignature.size());
}

} // namespace

tvsSignatureCheck CheckSignature(const Platform::ModuleInspection& inspected, const tvcKeyRing* pKeys)
{
    const tvtFileState state = StateOf(inspected);
    tvtKeyId keyId{};
    // A file index of 0 is not taken as an identity, so such files are neither looked up nor
    // remembered and are hashed each time.
    if (inspected.uFileIndex != 0 && pKeys != nullptr && Remembered(state, keyId)) {
        // The memory is shared by the whole process, but each caller brings its own ring. A key
        // this ring lacks leads on to the full check.
        if (const tvsTrustedKey* pKey = pKeys->Find(keyId))
            return Trusted(*pKey);
    }
    HeldFileSource source(inspected);
    const tvsSignatureBlock block = ReadSignatureBlock(source);
    if (block.eFound == kNoBlock)
        return Untrusted(Reason::kNotSigned, pKeys);
    if (block.eFound == kDamaged)
        return Untrusted(block.strReason, pKeys);
    // The key is looked up before the hashing, so a file signed with an unknown key costs only the
    // reading of its block.
    const tvsTrustedKey* pKey = pKeys != nullptr ? pKeys->Find(block.KeyId) : nullptr;
    if (pKey == nullptr)
        return Untrusted(Reason::UnknownKey(KeyIdText(block.KeyId)), pKeys);
    if (!Matches(source, block, *pKey->pKey))
        return Untrusted(Reason::SignatureMismatch(pKey->strSigner), nullptr);
    // What is remembered is that the bytes matched this key, not that the key was in date; Trusted
    // decides that anew each time.
    if (inspected.uFileIndex != 0)
        Remember(state, block.KeyId);
    return Trusted(*pKey);
}

std::uint64_t HashedFileCount()
{
    return g_uHashedFiles.load(std::memory_order_relaxed);
}

// After this the next check of each file reads and hashes it again. The count of hashed files is
// not reset.
void ForgetCheckedFiles()
{
    tvsCheckedFiles& files = CheckedFiles();
    std::lock_guard<std::mutex> lock(files.Mutex);
    files.mapFiles.clear();
}

namespace {

tveSignaturePolicy PolicyOfEnvironment()
{
    const char* pszValue = std::getenv("TOV_SIGNED_PLUGINS");
    if (pszValue == nullptr || *pszValue == '\0' || std::strcmp(pszValue, "off") == 0 ||
        std::strcmp(pszValue, "0") == 0)
        return tvgOff;
    // Any other value requires signatures, so a misspelled one ends on the strict side. Case
    // matters: "Warn" means require.
    return std::strcmp(pszValue, "warn") == 0 ? tvgWarn : tvgRequire;
}

// Empty pieces are kept, as tvcKeyRing::Read skips them.
std::vector<std::string> SplitPaths(const std::string& strList)
{
    std::vector<std::string> vecPaths;
    std::size_t uStart = 0;
    for (;;) {
        const std::size_t uEnd = strList.find(PlatformConfig::kPathListSeparator, uStart);
        vecPaths.push_back(strList.substr(uStart, uEnd == std::string::npos ? std::string::npos : uEnd - uStart));
        if (uEnd == std::string::npos)
            return vecPaths;
        uStart = uEnd + 1;
    }
}

// The ring is kept together with the variable's value and read again only when that value changes.
// Key files edited under an unchanged value are not noticed.
std::shared_ptr<const tvcKeyRing> KeysOfEnvironment()
{
    struct tvsEnvironmentKeys {
        std::mutex Mutex;
        bool bRead = false;
        std::string strValue;
        std::shared_ptr<const tvcKeyRing> pKeys;
    };
    static tvsEnvironmentKeys* const s_pKeys = new tvsEnvironmentKeys;
    const char* pszValue = std::getenv("TOV_TRUSTED_KEYS");
    const std::string strValue = pszValue != nullptr ? pszValue : "";
    // Held through the reading too, so threads that arrive together wait for one ring instead of
    // each reading the files.
    std::lock_guard<std::mutex> lock(s_pKeys->Mutex);
    if (!s_pKeys->bRead || s_pKeys->strValue != strValue) {
        // Callers that still hold the former ring keep it alive through their shared_ptr.
        s_pKeys->pKeys = strValue.empty() ? nullptr : tvcKeyRing::Read(SplitPaths(strValue));
        s_pKeys->strValue = strValue;
        s_pKeys->bRead = true;
    }
    return s_pKeys->pKeys;
}

} // namespace

tvsTrust TrustFor(std::int32_t lPolicy, std::shared_ptr<const tvcKeyRing> pKeys)
{
    tvsTrust trust;
    // A number outside tvgOff to tvgRequire leaves the choice to the environment. The test relies
    // on the enumerators lying in one unbroken range.
    trust.ePolicy = lPolicy >= tvgOff && lPolicy <= tvgRequire ? static_cast<tveSignaturePolicy>(lPolicy)
                                                               : PolicyOfEnvironment();
    // With the policy off no key file is read. A ring given by the caller goes before the
    // environment's, even when it holds no keys.
    if (trust.ePolicy != tvgOff)
        trust.pKeys = pKeys ? std::move(pKeys) : KeysOfEnvironment();
    return trust;
}

} // namespace Sign
} // namespace TOV
