// tvcPluginCatalog: a folder's plug-ins described without loading, each loaded on first use.
#include <tov/tvcPluginCatalog.h>

#include <algorithm>
#include <utility>

#include <tov/tvcThreadLock.h>

#include "sign/tvcSignaturesAhead.h"
#include "platform/tovPlatform.h"
#include "tovLoadGate.h"
#include "tovLoadReasons.h"
#include "tovNamedValues.h"
#include "tvcAcquireGuard.h"
#include "tvcCatalogBook.h"
#include "tvcCatalogDescriber.h"
#include "tvcServerAccess.h"
#include "watch/tvcWatchThread.h"

namespace TOV {

namespace {

// FindByApi's order: the highest version first, then the order of the scan.
void SortByVersion(std::vector<tvsCatalogEntry>& vecEntries)
{
    std::stable_sort(vecEntries.begin(), vecEntries.end(),
                     [](const tvsCatalogEntry& a, const tvsCatalogEntry& b) { return b.Version < a.Version; });
}

std::int32_t Refuse(std::int32_t* plResult, std::int32_t lResult)
{
    if (plResult != nullptr)
        *plResult = lResult;
    return -1;
}

bool Acquirable(tveCatalogVerdict eVerdict)
{
    return eVerdict == tvkDescribed || eVerdict == tvkProbed || eVerdict == tvkUnchecked;
}

// What the queries offer: plug-ins with a record, those whose load failed included.
bool Offered(const tvsCatalogEntry& entry)
{
    return entry.bHasRecord && (Acquirable(entry.eVerdict) || entry.eVerdict == tvkFailed);
}

} // namespace

const char* CatalogVerdictText(tveCatalogVerdict eVerdict)
{
    // In the order of the values.
    static constexpr const char* kNames[] = {"described",     "probed",  "unchecked", "not a plug-in",
                                             "refused",       "broken",  "failed"};
    return NameOf(kNames, eVerdict, "unknown");
}

tvcPluginCatalog::tvcPluginCatalog(tvcPluginServer& server)
    : m_Server(server), m_pBook(std::make_unique<tvcCatalogBook>()), m_pHooks(std::make_unique<tvsProbeHooks>())
{
}

tvcPluginCatalog::~tvcPluginCatalog()
{
    StopWatching();
}

void tvcPluginCatalog::SetProbeNoteless(bool bProbe)
{
    tvcThreadLock lock(&m_Server, true);
    m_bProbe = bProbe;
}

tvcPluginProbe& tvcPluginCatalog::Probe()
{
    return m_Probe;
}

void tvcPluginCatalog::SetProbeFilter(std::function<bool(const std::string&, std::string&)> fnProbe)
{
    tvcThreadLock lock(&m_Server, true);
    m_pHooks->fnProbeFilter = std::move(fnProbe);
}

void tvcPluginCatalog::SetProbeCallback(std::function<void(const tvsProbeResult&)> fnProbed)
{
    tvcThreadLock lock(&m_Server, true);
    m_pHooks->fnProbed = std::move(fnProbed);
}

bool tvcPluginCatalog::Describe(const std::string& strDirectory, const std::string& strPattern)
{
    bool bStrict = false;
    bool bProbe = true;
    Sign::tvsTrust trust;
    {
        tvcThreadLock lock(&m_Server, true);
        bStrict = m_Server.IsStrictPlugins();
        trust = tvcServerAccess::Trust(m_Server);
        bProbe = m_bProbe;
    }
    // Read and probed without the server's lock: the host's plug-ins run on meanwhile.
    const Gate::tvsCandidates candidates = Gate::ListCandidates(strDirectory, strPattern);
    // A large signed folder's signatures checked on a few threads from its end meanwhile.
    Sign::tvcSignaturesAhead ahead(candidates.strFolder, candidates.vecNames, trust);
    std::vector<std::string> vecFiles;
    vecFiles.reserve(candidates.vecNames.size());
    for (const std::string& strName : candidates.vecNames)
        vecFiles.push_back(Platform::JoinPath(candidates.strFolder, strName));
    std::vector<tvsCatalogItem> vecItems =
        tvcCatalogDescriber(bStrict, trust, bProbe ? &m_Probe : nullptr, *m_pHooks).Describe(vecFiles, candidates.strFolder);
    tvcThreadLock lock(&m_Server, true);
    m_pBook->SetDirectory(candidates.strFolder, strPattern);
    m_pBook->SetReason(candidates.strReason);
    m_pBook->Replace(std::move(vecItems));
    Follow();
    return !candidates.strFolder.empty();
}

std::string tvcPluginCatalog::GetDirectory() const
{
    return m_pBook->Directory();
}

std::string tvcPluginCatalog::GetLastReason() const
{
    return m_pBook->Reason();
}

std::vector<tvsCatalogEntry> tvcPluginCatalog::GetEntries() const
{
    return m_pBook->Entries(nullptr);
}

bool tvcPluginCatalog::GetEntry(const std::string& strFile, tvsCatalogEntry& entry) const
{
    tvsCatalogItem item;
    if (!m_pBook->Find(strFile, item))
        return false;
    entry = std::move(item.entry);
    return true;
}

std::vector<tvsCatalogEntry> tvcPluginCatalog::FindByName(const std::string& strName) const
{
    return m_pBook->Entries([&](const tvsCatalogEntry& entry) { return Offered(entry) && entry.strName == strName; });
}

std::vector<tvsCatalogEntry> tvcPluginCatalog::FindByApi(const std::string& strApi) const
{
    return FindByVersion(strApi, tvsPluginVersion::Lowest(), tvsPluginVersion::Highest());
}

std::vector<tvsCatalogEntry> tvcPluginCatalog::FindByVersion(const std::string& strApi,
                                                             const tvsPluginVersion& lowest,
                                                             const tvsPluginVersion& highest) const
{
    std::vector<tvsCatalogEntry> vecEntries = m_pBook->Entries([&](const tvsCatalogEntry& entry) {
        return Offered(entry) && entry.strApi == strApi && lowest <= entry.Version && entry.Version <= highest;
    });
    SortByVersion(vecEntries);
    return vecEntries;
}

std::int32_t tvcPluginCatalog::Acquire(const std::string& strFile, const tvcPluginArgs* pArgs,
                                       std::int32_t* plResult)
{
    // The whole request under the server's lock: a second thread asking for the same entry
    // waits and then finds it acquired.
    tvcThreadLock lock(&m_Server, true);
    Follow();
    tvsCatalogItem item;
    if (!m_pBook->Find(strFile, item)) {
        m_pBook->SetReason("not in the catalog: " + strFile);
        return Refuse(plResult, tvrRefused);
    }
    tvsCatalogEntry& entry = item.entry;
    if (entry.lIndex >= 0) {
        if (plResult != nullptr)
            *plResult = entry.lLoadResult;
        return entry.lIndex;
    }
    const bool bChanged = Changed(item.stamp, Platform::StampFile(strFile));
    if (entry.eVerdict == tvkNotPlugin && !bChanged) {
        m_pBook->SetReason(entry.strReason);
        return Refuse(plResult, tvrNotPlugin);
    }
    if (!Acquirable(entry.eVerdict) || bChanged) {
        // Refused, broken or failed stay so until the file changes; a changed file is
        // described again, and nothing of it is loaded by this request.
        if (bChanged) {
            Redescribe(strFile);
            m_pBook->SetReason(Reason::kChangedSinceDescribed);
        } else {
            m_pBook->SetReason(entry.strReason);
        }
        return Refuse(plResult, tvrRefused);
    }

    std::int32_t lResult = tvrRefused;
    std::int32_t lIndex = -1;
    std::string strReason;
    bool bFileChanged = false;
    if (m_pWatch && m_pWatch->IsRunning()) {
        // Through the watch, from a private copy, so that its next builds replace it safely.
        tvsWatchNote note;
        m_pWatch->LoadNow(strFile, item.stamp, pArgs, note);
        strReason = note.strReason;
        bFileChanged = note.eOutcome == tvoRefused && note.strReason == Reason::kChangedSinceDescribed;
        if (note.eOutcome == tvoLoaded || note.eOutcome == tvoDeclined) {
            lResult = note.eOutcome == tvoLoaded ? tvrReady : tvrDeclined;
            lIndex = note.lIndex;
        }
    } else {
        tvcAcquireGuard guard(item.stamp);
        lResult = tvcServerAccess::LoadPlugin(m_Server, strFile, pArgs, &guard);
        bFileChanged = guard.Changed();
        strReason = m_Server.GetLastReason();
        if (lResult == tvrReady || lResult == tvrDeclined)
            lIndex = FindLoaded(Platform::PathForLoading(strFile));
        else if (lResult == tvrNotPlugin)
            // LoadPlugin keeps a module without tovInitialize; the catalog does not want it.
            m_Server.UnloadPlugin(m_Server.GetLoadedPlugins() - 1, pArgs);
    }
    // Refused by the gate for what the file is now: changed too, though the guard never saw it.
    if (lIndex < 0 && !bFileChanged && Changed(item.stamp, Platform::StampFile(strFile)))
        bFileChanged = true;
    if (bFileChanged) {
        Redescribe(strFile);
        m_pBook->SetReason(Reason::kChangedSinceDescribed);
        return Refuse(plResult, tvrRefused);
    }
    if (lIndex < 0) {
        // Not tried again until its file changes.
        entry.eVerdict = tvkFailed;
        entry.strReason = strReason;
        entry.lLoadResult = lResult == tvrNotPlugin ? tvrNotPlugin : tvrRefused;
        entry.lIndex = -1;
        m_pBook->Store(item);
        m_pBook->SetReason(strReason);
        return Refuse(plResult, entry.lLoadResult);
    }
    entry.lIndex = lIndex;
    entry.lLoadResult = lResult;
    item.uSerial = m_Server.GetPluginSerial(lIndex);
    m_pBook->Store(item);
    m_pBook->SetReason(std::string());
    if (plResult != nullptr)
        *plResult = lResult;
    return lIndex;
}

std::int32_t tvcPluginCatalog::IndexOf(const std::string& strFile)
{
    tvcThreadLock lock(&m_Server, true);
    Follow();
    tvsCatalogItem item;
    return m_pBook->Find(strFile, item) ? item.entry.lIndex : -1;
}

bool tvcPluginCatalog::Unload(const std::string& strFile, const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(&m_Server, true);
    Follow();
    tvsCatalogItem item;
    if (!m_pBook->Find(strFile, item) || item.entry.lIndex < 0) {
        m_pBook->SetReason("not acquired: " + strFile);
        return false;
    }
    const std::int32_t lIndex = item.entry.lIndex;
    m_Server.UnloadPlugin(lIndex, pArgs);
    // The server's rule: the plug-ins above move down by one.
    m_pBook->IndexRemoved(lIndex);
    Follow(); // its tovShutdown may have unloaded others
    m_pBook->SetReason(std::string());
    return true;
}

void tvcPluginCatalog::Follow()
{
    // A serial names one loaded plug-in whatever is unloaded around it (tvaPluginServer).
    for (const tvsCatalogItem& acquired : m_pBook->Acquired()) {
        const std::int32_t lIndex = m_Server.FindPluginBySerial(acquired.uSerial);
        if (lIndex != acquired.entry.lIndex)
            m_pBook->SetIndex(acquired.entry.strFile, lIndex);
    }
}

std::int32_t tvcPluginCatalog::FindLoaded(const std::string& strLoadedPath)
{
    // Recorded last, unless its tovInitialize loaded plug-ins of its own after it.
    for (std::int32_t lIndex = m_Server.GetLoadedPlugins() - 1; lIndex >= 0; --lIndex) {
        if (m_Server.GetPluginFile(lIndex) == strLoadedPath && !m_pBook->IndexTaken(lIndex, std::string()))
            return lIndex;
    }
    return -1;
}

tvsCatalogItem tvcPluginCatalog::Redescribe(const std::string& strFile)
{
    const std::vector<tvsCatalogItem> vecItems =
        tvcCatalogDescriber(m_Server.IsStrictPlugins(), tvcServerAccess::Trust(m_Server), m_bProbe ? &m_Probe : nullptr,
                            *m_pHooks)
            .Describe(std::vector<std::string>{strFile});
    tvsCatalogItem item = vecItems.front();
    tvsCatalogItem before;
    if (m_pBook->Find(strFile, before) && before.entry.lIndex >= 0) {
        // The old build stays loaded until the host or the watch unloads it.
        item.entry.lIndex = before.entry.lIndex;
        item.entry.lLoadResult = before.entry.lLoadResult;
        item.uSerial = before.uSerial;
    }
    m_pBook->Store(item);
    return item;
}

void tvcPluginCatalog::TakeChange(const tvsWatchNote& note)
{
    if (note.lRemovedIndex >= 0)
        m_pBook->IndexRemoved(note.lRemovedIndex);
    tvsCatalogItem item;
    const bool bKnown = m_pBook->Find(note.strFile, item);
    switch (note.eOutcome) {
    case tvoNotLoaded:
    case tvoUnloaded:
        if (note.eEvent == tvwRemoved) {
            m_pBook->Remove(note.strFile);
        } else if (!bKnown || Changed(item.stamp, Platform::StampFile(note.strFile))) {
            // The first look of the watch finds the described files as they were: only a
            // change is described again.
            Redescribe(note.strFile);
        }
        return;
    case tvoLoaded:
    case tvoDeclined: {
        // The acquired plug-in's new build replaced the old one.
        tvsCatalogItem now = Redescribe(note.strFile);
        now.entry.lIndex = note.lIndex;
        now.entry.lLoadResult = note.eOutcome == tvoLoaded ? tvrReady : tvrDeclined;
        now.uSerial = m_Server.GetPluginSerial(note.lIndex);
        m_pBook->Store(now);
        return;
    }
    case tvoKeptOld:
        // The old build stays: its entry too, with the watch's reason.
        if (bKnown) {
            item.entry.strReason = note.strReason;
            m_pBook->Store(item);
        }
        return;
    case tvoRefused: {
        // The new build was refused and no build is loaded now.
        tvsCatalogItem now = Redescribe(note.strFile);
        if (Acquirable(now.entry.eVerdict)) {
            now.entry.eVerdict = tvkFailed;
            now.entry.strReason = note.strReason;
        }
        now.entry.lIndex = -1;
        now.uSerial = 0;
        m_pBook->Store(now);
        return;
    }
    }
}

void tvcPluginCatalog::SetSettleTime(int iMilliseconds)
{
    tvcThreadLock lock(&m_Server, true);
    if (!m_pWatch)
        m_pWatch = std::make_unique<tvcWatchThread>(m_Server);
    m_pWatch->Book().SetSettleTime(iMilliseconds);
}

void tvcPluginCatalog::SetChangeCallback(std::function<void(const tvsWatchNote&)> fnChanged)
{
    tvcThreadLock lock(&m_Server, true);
    m_fnChanged = std::move(fnChanged);
}

void tvcPluginCatalog::SetReadyCallback(std::function<void()> fnReady)
{
    tvcThreadLock lock(&m_Server, true);
    if (!m_pWatch)
        m_pWatch = std::make_unique<tvcWatchThread>(m_Server);
    m_pWatch->SetReadyCallback(std::move(fnReady));
}

bool tvcPluginCatalog::Watch(tveWatchDelivery eDelivery)
{
    tvcThreadLock lock(&m_Server, true);
    const std::string strFolder = m_pBook->Directory();
    if (strFolder.empty()) {
        m_pBook->SetReason("nothing to watch: no folder was described");
        return false;
    }
    if (!m_pWatch)
        m_pWatch = std::make_unique<tvcWatchThread>(m_Server);
    m_pWatch->Applier().SetLoadOnRequest(true);
    m_pWatch->SetChangeCallback([this](const tvsWatchNote& note) {
        TakeChange(note);
        if (m_fnChanged)
            m_fnChanged(note);
    });
    if (!m_pWatch->Start(strFolder, m_pBook->Pattern(), eDelivery)) {
        m_pBook->SetReason(m_pWatch->LastReason());
        return false;
    }
    return true;
}

void tvcPluginCatalog::StopWatching()
{
    if (m_pWatch)
        m_pWatch->Stop();
}

std::vector<tvsWatchNote> tvcPluginCatalog::ApplyChanges()
{
    return m_pWatch ? m_pWatch->ApplyReady() : std::vector<tvsWatchNote>();
}

bool tvcPluginCatalog::HasReadyChanges() const
{
    return m_pWatch && m_pWatch->HasReadyChanges();
}

} // namespace TOV
