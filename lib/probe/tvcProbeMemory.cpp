// tvcProbeMemory: reading, matching and writing back the probe's remembered results.
#include "probe/tvcProbeMemory.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "probe/tovProbeProtocol.h"

namespace TOV {

namespace {

// Keeps probe results between runs in a tab-separated text file and hands one back only while the
// probed file and the key are unchanged. Recall loads the state file on first use, notes the
// identity of the file asked for and moves a matching entry out to the caller. Keep pairs a new
// result with the identity Recall noted, so without an earlier Recall of the same path it stores
// nothing. Save takes the lock, reads the state file again, lays the kept entries over it and
// replaces it. Parse reads what Text writes, so the two have to change together.
constexpr char kHeader[] = "tov-probe-results\t1";

// Empty fields are kept, so "a\t\tb" gives "a", "" and "b". Even an empty line gives one field,
// which is why Parse may use vecFields[0] untested.
std::vector<std::string> Fields(const std::string& strLine)
{
    std::vector<std::string> vecFields;
    std::size_t uStart = 0;
    for (;;) {
        const std::size_t uTab = strLine.find('\t', uStart);
        vecFields.push_back(strLine.substr(uStart, uTab == std::string::npos ? std::string::npos : uTab - uStart));
        if (uTab == std::string::npos)
            return vecFields;
        uStart = uTab + 1;
    }
}

bool Number(const std::string& str, std::uint64_t& uValue)
{
    // strtoull would also take blanks and a sign, so only digits get through to it. Twenty is the
    // length of the largest 64-bit value, 18446744073709551615.
    if (str.empty() || str.size() > 20 || str.find_first_not_of("0123456789") != std::string::npos)
        return false;
    uValue = std::strtoull(str.c_str(), nullptr, 10);
    return true;
}

bool Signed(const std::string& str, std::int64_t& llValue)
{
    std::uint64_t uValue = 0;
    const bool bNegative = !str.empty() && str[0] == '-';
    // The size is read without its sign and held to INT64_MAX, so the negation below cannot
    // overflow. "-5" is read as 5 and negated; a lone "-" leaves an empty string, which Number
    // refuses.
    if (!Number(bNegative ? str.substr(1) : str, uValue) || uValue > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    llValue = bNegative ? -static_cast<std::int64_t>(uValue) : static_cast<std::int64_t>(uValue);
    return true;
}

std::string Esc(const std::string& str)
{
    return Probe::EscapeText(str);
}

} // namespace

tvcProbeMemory::tvcProbeMemory(std::string strStateFile, std::string strKey)
    : m_strStateFile(std::move(strStateFile)), m_strKey(std::move(strKey))
{
}

// Goes through the lines as a small state machine: entry, then result, then blocked and record
// lines up to done. An entry reaches mapEntries only at its done line. After a false the map may
// still hold the entries before the damage, so both callers clear it.
bool tvcProbeMemory::Parse(const std::string& strContents, std::map<std::string, tvsEntry>& mapEntries)
{
    std::size_t uStart = 0;
    bool bHeader = false;
    std::string strPath;
    tvsEntry entry;
    std::string strRecord; // the record's lines of the entry being read
    enum { kOutside, kEntry, kResult } eAt = kOutside;
    while (uStart < strContents.size()) {
        const std::size_t uEnd = strContents.find('\n', uStart);
        if (uEnd == std::string::npos)
            return false; // cut off
        const std::string strLine = strContents.substr(uStart, uEnd - uStart);
        uStart = uEnd + 1;
        if (!bHeader) {
            if (strLine != kHeader)
                return false;
            bHeader = true;
            continue;
        }
        const std::vector<std::string> vecFields = Fields(strLine);
        const std::string& strKey = vecFields[0];
        if (eAt == kOutside) {
            Platform::FileIdentity& identity = entry.identity;
            // The field count is tested before an index above 0 is used, and the short circuit
            // keeps it that way. Eight is the word "entry" and its seven values.
            if (strKey != "entry" || vecFields.size() != 8 || !Number(vecFields[1], identity.uDevice) ||
                !Number(vecFields[2], identity.uInode) || !Number(vecFields[3], identity.uSize) ||
                !Signed(vecFields[4], identity.llModifiedNs) || !Signed(vecFields[5], identity.llChangedNs) ||
                !Probe::UnescapeText(vecFields[6], entry.strKey) || !Probe::UnescapeText(vecFields[7], strPath) ||
                strPath.empty())
                return false;
            // The format has no field for this flag. Keep stores only files that existed, so it is
            // set again here.
            identity.bExists = true;
            eAt = kEntry;
        } else if (eAt == kEntry) {
            tvsProbeResult& result = entry.result;
            std::uint64_t uVerdict = 0;
            std::int64_t llEnded = 0;
            // Verdict and end time are checked against their ranges here because the casts below
            // would narrow them silently.
            if (strKey != "result" || vecFields.size() != 8 || !Number(vecFields[1], uVerdict) ||
                uVerdict > tvpNotStarted || !Signed(vecFields[2], result.llCode) || !Signed(vecFields[3], llEnded) ||
                llEnded < 0 || llEnded > INT32_MAX || !Probe::UnescapeText(vecFields[4], result.strReason) ||
                !Probe::UnescapeText(vecFields[5], result.strStep) ||
                !Probe::UnescapeText(vecFields[6], result.strCause) ||
                !Probe::UnescapeText(vecFields[7], result.strSandbox))
                return false;
            result.eVerdict = static_cast<tveProbeVerdict>(uVerdict);
            result.lEnded = static_cast<std::int32_t>(llEnded);
            eAt = kResult;
        } else if (strKey == "blocked" && vecFields.size() == 2) {
            std::string strWhat;
            if (!Probe::UnescapeText(vecFields[1], strWhat))
                return false;
            entry.result.vecBlocked.push_back(strWhat);
        } else if (strKey == "done" && vecFields.size() == 1) {
            // The record's lines were collected unread. Header, a verdict line of 0 and an end
            // line are put around them so that ParseAnswer sees a whole answer; that verdict is
            // not used, as the real one came from the result line.
            if (!strRecord.empty()) {
                // The probe's own reader takes the record: one place for its format.
                const Probe::tvsAnswer answer = Probe::ParseAnswer(Probe::HeaderLine() + Probe::VerdictLine(0, "") +
                                                                   strRecord + Probe::EndLine());
                if (!answer.bComplete || !answer.bRecord)
                    return false;
                entry.result.bHasRecord = true;
                entry.result.info = answer.info;
            }
            entry.result.strFile = strPath;
            // A path that occurs twice keeps its last entry. The moved-from entry is then reset,
            // since the blocked texts of the next one are appended to its vector.
            mapEntries[strPath] = std::move(entry);
            entry = tvsEntry();
            strRecord.clear();
            eAt = kOutside;
        } else {
            // Whatever else stands between result and done is taken for a record line, even a
            // blocked line with the wrong number of fields. It is judged only when done is
            // reached.
            strRecord += strLine + "\n";
        }
    }
    // An empty file counts as one without entries. With a header, the text must stop between
    // entries: one that ends after a result line is refused.
    return bHeader ? eAt == kOutside : strContents.empty();
}

// Walks the map, so the entries come out sorted by path. The order and number of fields must match
// the indexes in Parse, which undoes Esc with UnescapeText.
std::string tvcProbeMemory::Text(const std::map<std::string, tvsEntry>& mapEntries)
{
    std::string strText = std::string(kHeader) + "\n";
    for (const auto& pair : mapEntries) {
        const tvsEntry& entry = pair.second;
        const Platform::FileIdentity& identity = entry.identity;
        const tvsProbeResult& result = entry.result;
        strText += "entry\t" + std::to_string(identity.uDevice) + "\t" + std::to_string(identity.uInode) + "\t" +
                   std::to_string(identity.uSize) + "\t" + std::to_string(identity.llModifiedNs) + "\t" +
                   std::to_string(identity.llChangedNs) + "\t" + Esc(entry.strKey) + "\t" + Esc(pair.first) + "\n";
        strText += "result\t" + std::to_string(static_cast<int>(result.eVerdict)) + "\t" +
                   std::to_string(result.llCode) + "\t" + std::to_string(result.lEnded) + "\t" +
                   Esc(result.strReason) + "\t" + Esc(result.strStep) + "\t" + Esc(result.strCause) + "\t" +
                   Esc(result.strSandbox) + "\n";
        for (const std::string& strBlocked : result.vecBlocked)
            strText += "blocked\t" + Esc(strBlocked) + "\n";
        if (result.bHasRecord)
            strText += Probe::RecordLines(result.info);
        strText += "done\n";
    }
    return strText;
}

void tvcProbeMemory::Load()
{
    if (m_bLoaded)
        return;
    // Set before the reading, so a load that fails is not tried again at the next Recall.
    m_bLoaded = true;
    std::string strContents;
    std::string strReason;
    if (!Platform::ReadSmallFile(m_strStateFile, strContents, kMaxStateBytes, strReason)) {
        if (!strReason.empty())
            m_strProblem = strReason;
        return;
    }
    if (!Parse(strContents, m_mapEntries)) {
        m_mapEntries.clear();
        m_strProblem = "the state file " + m_strStateFile + " is damaged; its results are not used";
    }
}

bool tvcProbeMemory::Recall(const std::string& strFile, tvsProbeResult& result)
{
    Load();
    const Platform::FileIdentity identity = Platform::IdentifyFile(strFile);
    // Noted before the match is tried, because a miss is the case in which Keep will need it.
    m_mapSeen[strFile] = identity;
    const auto it = m_mapEntries.find(strFile);
    if (!identity.bExists || it == m_mapEntries.end() || !(it->second.identity == identity) ||
        it->second.strKey != m_strKey)
        return false;
    // Each file is asked for once a probe: the entry is not needed again.
    result = std::move(it->second.result);
    // A second Recall of the same path returns false. The entry is not lost from the state file,
    // since Save starts from the file and not from this map.
    m_mapEntries.erase(it);
    result.strFile = strFile;
    result.bRemembered = true;
    return true;
}

void tvcProbeMemory::Keep(const std::string& strFile, const tvsProbeResult& result)
{
    const auto it = m_mapSeen.find(strFile);
    // A file that changed while it was checked is remembered as it was then, and so is checked
    // again next time.
    if (it == m_mapSeen.end() || !it->second.bExists || result.eVerdict == tvpNotStarted)
        return;
    tvsEntry entry;
    entry.identity = it->second;
    entry.strKey = m_strKey;
    entry.result = result;
    entry.result.bRemembered = false;
    m_mapKept[strFile] = entry;
}

bool tvcProbeMemory::Save()
{
    // With nothing new the file is not touched, so entries of vanished files stay until a Save
    // that has something to write.
    if (m_mapKept.empty())
        return true;
    std::string strReason;
    const std::filesystem::path pathParent = std::filesystem::u8path(m_strStateFile).parent_path();
    std::error_code error;
    // The lock file lies in the same folder, so the folder has to come first.
    if (!pathParent.empty())
        std::filesystem::create_directories(pathParent, error);
    // Held from the second reading to the replacement. Without it, entries another process writes
    // in between would be overwritten. Each return below has to unlock.
    void* hLock = Platform::LockSharedFile(m_strStateFile + ".lock", strReason);
    if (hLock == nullptr) {
        m_strProblem = strReason;
        return false;
    }
    // What others wrote since it was read: kept, unless its file is gone.
    std::map<std::string, tvsEntry> mapEntries;
    std::string strContents;
    if (!Platform::ReadSmallFile(m_strStateFile, strContents, kMaxStateBytes, strReason) && !strReason.empty()) {
        // Neither believed nor replaced: whatever lies there stays as it is.
        m_strProblem = strReason;
        Platform::UnlockSharedFile(hLock);
        return false;
    }
    // Contents that can be read but not parsed are given up, and the kept entries alone make the
    // new file.
    if (!Parse(strContents, mapEntries))
        mapEntries.clear();
    // Only existence is tested. A file that has changed keeps its old entry here, and Recall
    // refuses that by its identity.
    for (auto it = mapEntries.begin(); it != mapEntries.end();) {
        if (!Platform::IdentifyFile(it->first).bExists)
            it = mapEntries.erase(it);
        else
            ++it;
    }
    // Comes last, so that for a path in both maps the result of this run wins.
    for (const auto& pair : m_mapKept)
        mapEntries[pair.first] = pair.second;
    const bool bOk = Platform::ReplaceSmallFile(m_strStateFile, Text(mapEntries), strReason);
    if (!bOk)
        m_strProblem = strReason;
    Platform::UnlockSharedFile(hLock);
    return bOk;
}

} // namespace TOV
