// tvcCatalogBook: a catalog's entries, their queries and their indices.
#include "tvcCatalogBook.h"

#include <algorithm>
#include <utility>

namespace TOV {

namespace {

// Orders an item against a bare path, so std::lower_bound can search the entries without building
// an item to compare with.
bool ByFile(const tvsCatalogItem& item, const std::string& strFile)
{
    return item.entry.strFile < strFile;
}

} // namespace

// Carries acquisitions over before swapping: each acquired file is looked up in the old entries
// and in the new ones, and its index, load result and serial move across only if it is in both
// with an unchanged stamp.
void tvcCatalogBook::Replace(std::vector<tvsCatalogItem> vecItems)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // The scan lists in this order already (a sort would copy every record); the lookups need it.
    const auto byFile = [](const tvsCatalogItem& a, const tvsCatalogItem& b) { return a.entry.strFile < b.entry.strFile; };
    if (!std::is_sorted(vecItems.begin(), vecItems.end(), byFile))
        std::stable_sort(vecItems.begin(), vecItems.end(), byFile);
    std::set<std::string> setAcquired;
    for (const std::string& strFile : m_setAcquired) {
        // PositionLocked still searches the old entries here, because vecItems is moved in only
        // after the loop.
        const std::size_t at = PositionLocked(strFile);
        const auto it = std::lower_bound(vecItems.begin(), vecItems.end(), strFile, ByFile);
        // A file missing from either list drops out of the acquired set.
        if (at == m_vecItems.size() || it == vecItems.end() || it->entry.strFile != strFile)
            continue;
        const tvsCatalogItem& before = m_vecItems[at];
        if (SameFile(before.stamp, it->stamp)) {
            it->entry.lIndex = before.entry.lIndex;
            it->entry.lLoadResult = before.entry.lLoadResult;
            it->uSerial = before.uSerial;
            setAcquired.insert(strFile);
        }
    }
    // Must follow the loop, which reads the old items through m_vecItems.
    m_vecItems = std::move(vecItems);
    m_setAcquired = std::move(setAcquired);
}

// One binary search yields either the item to overwrite or the place to insert, so the ascending
// order that the lookups rely on holds without sorting again.
void tvcCatalogBook::Store(const tvsCatalogItem& item)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto it = std::lower_bound(m_vecItems.begin(), m_vecItems.end(), item.entry.strFile, ByFile);
    if (it != m_vecItems.end() && it->entry.strFile == item.entry.strFile)
        *it = item;
    else
        m_vecItems.insert(it, item);
    TrackLocked(item);
}

// An unknown file is ignored. The other items keep their indices; moving those down is left to
// IndexRemoved.
void tvcCatalogBook::Remove(const std::string& strFile)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const std::size_t at = PositionLocked(strFile);
    if (at != m_vecItems.size())
        m_vecItems.erase(m_vecItems.begin() + static_cast<std::ptrdiff_t>(at));
    m_setAcquired.erase(strFile);
}

// Hands out a copy made under the lock, so later updates don't reach it; item stays untouched when
// the answer is false.
bool tvcCatalogBook::Find(const std::string& strFile, tvsCatalogItem& item) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const std::size_t at = PositionLocked(strFile);
    if (at == m_vecItems.size())
        return false;
    item = m_vecItems[at];
    return true;
}

// An empty fnWanted selects every entry. It runs while m_Mutex is held, and std::mutex is not
// recursive, so it must not call back into this book.
std::vector<tvsCatalogEntry>
tvcCatalogBook::Entries(const std::function<bool(const tvsCatalogEntry&)>& fnWanted) const
{
    std::vector<tvsCatalogEntry> vecEntries;
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (const tvsCatalogItem& item : m_vecItems) {
        if (!fnWanted || fnWanted(item.entry))
            vecEntries.push_back(item.entry);
    }
    return vecEntries;
}

std::vector<tvsCatalogItem> tvcCatalogBook::Acquired() const
{
    std::vector<tvsCatalogItem> vecAcquired;
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (const std::string& strFile : m_setAcquired) {
        const std::size_t at = PositionLocked(strFile);
        if (at == m_vecItems.size())
            continue;
        const tvsCatalogItem& item = m_vecItems[at];
        // Only three fields are filled, which spares copying the record; the rest keep their
        // defaults.
        tvsCatalogItem brief;
        brief.entry.strFile = item.entry.strFile;
        brief.entry.lIndex = item.entry.lIndex;
        brief.uSerial = item.uSerial;
        vecAcquired.push_back(std::move(brief));
    }
    return vecAcquired;
}

// With files at 0, 2 and 3, removing 2 leaves the first at 0, sets the second to -1 and moves the
// third to 2. Call it once per removal, since a repeat would shift the indices again.
void tvcCatalogBook::IndexRemoved(std::int32_t lIndex)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (auto it = m_setAcquired.begin(); it != m_setAcquired.end();) {
        const std::size_t at = PositionLocked(*it);
        if (at == m_vecItems.size()) {
            it = m_setAcquired.erase(it);
            continue;
        }
        tvsCatalogItem& item = m_vecItems[at];
        if (item.entry.lIndex == lIndex) {
            item.entry.lIndex = -1;
            item.uSerial = 0;
            // erase returns the next element, so the loop advances itself only for files that
            // stay.
            it = m_setAcquired.erase(it);
            continue;
        }
        if (item.entry.lIndex > lIndex)
            --item.entry.lIndex;
        ++it;
    }
}

// An unknown file is ignored. An index of 0 or more leaves serial and load result as they were; a
// negative one resets both.
void tvcCatalogBook::SetIndex(const std::string& strFile, std::int32_t lIndex)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    const std::size_t at = PositionLocked(strFile);
    if (at == m_vecItems.size())
        return;
    m_vecItems[at].entry.lIndex = lIndex;
    if (lIndex < 0) {
        m_vecItems[at].uSerial = 0;
        m_vecItems[at].entry.lLoadResult = tvrRefused;
    }
    // Comes after the new index is written, because TrackLocked decides by it.
    TrackLocked(m_vecItems[at]);
}

bool tvcCatalogBook::IndexTaken(std::int32_t lIndex, const std::string& strFile) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return std::any_of(m_setAcquired.begin(), m_setAcquired.end(), [&](const std::string& strAcquired) {
        const std::size_t at = PositionLocked(strAcquired);
        return strAcquired != strFile && at != m_vecItems.size() && m_vecItems[at].entry.lIndex == lIndex;
    });
}

// Index 0 is a valid plug-in, so only negative values count as not acquired. Repeating the call
// changes nothing.
void tvcCatalogBook::TrackLocked(const tvsCatalogItem& item)
{
    if (item.entry.lIndex >= 0)
        m_setAcquired.insert(item.entry.strFile);
    else
        m_setAcquired.erase(item.entry.strFile);
}

// Folder and pattern change together under one lock, while Directory and Pattern each lock
// separately.
void tvcCatalogBook::SetDirectory(const std::string& strFolder, const std::string& strPattern)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_strFolder = strFolder;
    m_strPattern = strPattern;
}

std::string tvcCatalogBook::Directory() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_strFolder;
}

std::string tvcCatalogBook::Pattern() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_strPattern;
}

void tvcCatalogBook::SetReason(std::string strReason)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_strReason = std::move(strReason);
}

std::string tvcCatalogBook::Reason() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_strReason;
}

// lower_bound gives the first file not less than strFile, hence the equality check: among "a" and
// "c", "b" lands on "c" and the result is the size, 2. A position holds only until the lock is
// released or the entries change.
std::size_t tvcCatalogBook::PositionLocked(const std::string& strFile) const
{
    const auto it = std::lower_bound(m_vecItems.begin(), m_vecItems.end(), strFile, ByFile);
    if (it == m_vecItems.end() || it->entry.strFile != strFile)
        return m_vecItems.size();
    return static_cast<std::size_t>(it - m_vecItems.begin());
}

} // namespace TOV
