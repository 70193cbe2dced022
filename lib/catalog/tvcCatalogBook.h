// The entries of a plug-in catalog: one item per file in the order of the scan, with the file's
// stamp as the gate read it and the serial of its acquired plug-in, the queries over
// them and the index bookkeeping that follows the server's. Private to the library.
#ifndef TOV_CATALOG_TVCCATALOGBOOK_H
#define TOV_CATALOG_TVCCATALOGBOOK_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tov/tvsCatalogEntry.h>

#include "platform/tovFolderWatch.h"

namespace TOV {

// The name, interface, vendor and version of entry, from its Record.
inline void FillFromRecord(tvsCatalogEntry& entry)
{
    const tvcPluginInfo& record = entry.Record;
    entry.strName = record.GetName();
    entry.strApi = record.GetUUID();
    entry.strVendor = record.GetVendor();
    entry.Version = tvsPluginVersion{record.GetMajorVersion(), record.GetMinorVersion(), record.GetBuildVersion()};
}

// One entry and what only the library sees of it.
struct tvsCatalogItem {
    tvsCatalogItem() = default;
    // An entry of strFile with its description's texts and, when pRecord, a copy of its record
    // made in place.
    tvsCatalogItem(std::string strFile, std::string strReason, std::string strSigner, const tvcPluginInfo* pRecord)
        : entry{std::move(strFile),
                tvkRefused,
                std::move(strReason),
                pRecord != nullptr,
                pRecord != nullptr ? tvcPluginInfo(*pRecord) : tvcPluginInfo(),
                std::string(),
                std::string(),
                std::string(),
                tvsPluginVersion(),
                std::move(strSigner),
                -1,
                tvrRefused}
    {
        if (pRecord != nullptr)
            FillFromRecord(entry);
    }

    tvsCatalogEntry entry;
    Platform::FileStamp stamp; // the file as the gate read it (the held file's own stamp)
    std::uint64_t uSerial = 0; // the server's serial of the acquired plug-in; 0 when none
};

// Whether now is still the file stamped described: the same file (its identity where both
// stamps know it), size and modification time. The mode is left out: a look at a name and a
// look at the held file may spell it differently (Windows), and the gate judges the place
// again at every load.
inline bool SameFile(const Platform::FileStamp& described, const Platform::FileStamp& now)
{
    const bool bIdentity = described.uFileIndex == 0 || now.uFileIndex == 0 ||
                           (described.uVolume == now.uVolume && described.uFileIndex == now.uFileIndex);
    return described.bExists && now.bExists && bIdentity && described.uSize == now.uSize &&
           described.lModifiedNs == now.lModifiedNs;
}

// Whether what is at a described name now differs from what was described: SameFile for a
// regular file; for anything else (nothing, a folder, a FIFO), whether it is another kind now.
inline bool Changed(const Platform::FileStamp& described, const Platform::FileStamp& now)
{
    if (!described.bExists && !now.bExists)
        return described.bPresent != now.bPresent || described.uMode != now.uMode;
    return !SameFile(described, now);
}

// Every call takes the book's own lock for a look or an update alone; it never calls out.
class tvcCatalogBook {
public:
    // Makes vecItems the entries (in the order given); an item whose file is unchanged keeps
    // the acquired plug-in of the one before.
    void Replace(std::vector<tvsCatalogItem> vecItems);
    // Stores item under its file: replaced in place, or inserted where the scan's order puts it.
    void Store(const tvsCatalogItem& item);
    void Remove(const std::string& strFile);
    // The item of strFile in item; false when there is none.
    bool Find(const std::string& strFile, tvsCatalogItem& item) const;

    // The entries fnWanted says yes to, in the order of the scan.
    std::vector<tvsCatalogEntry> Entries(const std::function<bool(const tvsCatalogEntry&)>& fnWanted) const;
    // The acquired items (file, index, serial), for following the server's indices.
    std::vector<tvsCatalogItem> Acquired() const;
    // Plug-in lIndex left the server: an item at lIndex is no longer acquired, every one above
    // moves down by one.
    void IndexRemoved(std::int32_t lIndex);
    // Sets strFile's index (-1: not acquired; its serial cleared then).
    void SetIndex(const std::string& strFile, std::int32_t lIndex);
    // Whether some item other than strFile's holds lIndex.
    bool IndexTaken(std::int32_t lIndex, const std::string& strFile) const;

    void SetDirectory(const std::string& strFolder, const std::string& strPattern);
    std::string Directory() const;
    std::string Pattern() const;
    void SetReason(std::string strReason);
    std::string Reason() const;

private:
    // The position of strFile, or the size when there is none. Under m_Mutex.
    std::size_t PositionLocked(const std::string& strFile) const;

    // Keeps m_setAcquired right for item after a change of its index. Under m_Mutex.
    void TrackLocked(const tvsCatalogItem& item);

    mutable std::mutex m_Mutex;
    std::vector<tvsCatalogItem> m_vecItems; // ascending byte order of the files
    // The files of the acquired items, so that following the indices visits a few items, not
    // every file of a large folder.
    std::set<std::string> m_setAcquired;
    std::string m_strFolder;
    std::string m_strPattern;
    std::string m_strReason;
};

} // namespace TOV

#endif
