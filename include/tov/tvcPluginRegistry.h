/// \file
/// tvcPluginRegistry: the loaded plug-ins of one server, in index order, in contiguous storage.
#ifndef TOV_TVCPLUGINREGISTRY_H
#define TOV_TVCPLUGINREGISTRY_H

#include <cstddef>
#include <cstdint>

#include <tov/tovExport.h>
#include <tov/tvsPluginEntry.h>

namespace TOV {

/// The plug-ins of one server, entry i being plug-in index i. Position i is found by one
/// addition, with no division: the entries lie side by side. Their storage is pages of their
/// own, asked of the system, never a block of the heap: loading a module allocates the loader's
/// own objects on the heap and walks them at every load and unload, and a block of the registry
/// between them would spoil their even spacing. A scan reserves room for all its candidates
/// before its first load (Reserve), so that it moves nothing while it loads.
///
/// Removing the lowest entry moves nothing (the storage keeps a gap in front); removing any
/// other moves the shorter side. Not locked: the server's lock guards it.
///
/// Addresses. A reference or pointer to an entry, and begin() and end(), hold until the next
/// Append, Remove or Clear; an index holds until the next Remove or Clear (see
/// tvaPluginServer for the rules by which indices move). An entry's uSerial holds as long as
/// the entry is recorded: IndexOfSerial finds its index again after any change.
class TOV_EXPORT tvcPluginRegistry {
public:
    tvcPluginRegistry() = default;
    /// Destroys the entries (their saved records and paths) and gives the pages back; releases
    /// no module.
    ~tvcPluginRegistry();

    tvcPluginRegistry(const tvcPluginRegistry&) = delete;
    tvcPluginRegistry& operator=(const tvcPluginRegistry&) = delete;

    /// The number of entries.
    std::size_t Count() const { return m_nCount; }
    /// Whether there is no entry.
    bool IsEmpty() const { return m_nCount == 0; }
    /// Entry nIndex, which must be below Count().
    tvsPluginEntry& operator[](std::size_t nIndex) { return m_pFirst[nIndex]; }
    /// Entry nIndex, which must be below Count().
    const tvsPluginEntry& operator[](std::size_t nIndex) const { return m_pFirst[nIndex]; }
    /// Entry lIndex, or null when lIndex names none (negative, or not below Count()).
    tvsPluginEntry* Find(std::int32_t lIndex)
    {
        return lIndex >= 0 && static_cast<std::size_t>(lIndex) < m_nCount ? m_pFirst + lIndex : nullptr;
    }
    /// Entry 0, for a loop over the entries in index order.
    tvsPluginEntry* begin() { return m_pFirst; }
    /// Past the last entry.
    tvsPluginEntry* end() { return m_pFirst + m_nCount; }
    /// Entry 0, for a loop over the entries in index order.
    const tvsPluginEntry* begin() const { return m_pFirst; }
    /// Past the last entry.
    const tvsPluginEntry* end() const { return m_pFirst + m_nCount; }

    /// Makes room for nMore entries beyond Count(), so that as many Appends move nothing. false,
    /// with nothing changed, when the system refuses the pages.
    bool Reserve(std::size_t nMore);
    /// Records entry under index Count(), with the next serial (its own uSerial is replaced);
    /// the new entry. Throws std::bad_alloc, with nothing changed, when the system refuses the
    /// pages it needs.
    tvsPluginEntry& Append(tvsPluginEntry&& entry);
    /// Destroys entry nIndex (below Count()); the entries above move down by one.
    void Remove(std::size_t nIndex);
    /// Destroys every entry; keeps the pages for the next loads. Serials go on ascending.
    void Clear();
    /// The index of the entry recorded with uSerial, or -1 when none is recorded any more.
    /// A binary search: serials ascend with the indices.
    std::int32_t IndexOfSerial(std::uint64_t uSerial) const;

private:
    // Moves the entries into pages for at least nCapacity entries, the gap in front closed.
    bool Grow(std::size_t nCapacity);

    tvsPluginEntry* m_pStorage = nullptr; // the pages, room for m_nCapacity entries
    tvsPluginEntry* m_pFirst = nullptr;   // entry 0, at or after m_pStorage
    std::size_t m_nCount = 0;
    std::size_t m_nCapacity = 0;
    std::size_t m_nBytes = 0; // the size of the pages, as they were asked for
    std::uint64_t m_uLastSerial = 0;
};

} // namespace TOV

#endif
