// tvcPluginRegistry: the loaded plug-ins of one server, side by side in pages of their own.
#include <tov/tvcPluginRegistry.h>

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/tovPlatform.h"

namespace TOV {

namespace {

// The least the registry asks for: one page holds some fifty entries.
constexpr std::size_t kLeastBytes = 4096;

static_assert(std::is_nothrow_move_constructible<tvsPluginEntry>::value &&
                  std::is_nothrow_move_assignable<tvsPluginEntry>::value,
              "moving the entries into new pages must not fail half-way");

} // namespace

tvcPluginRegistry::~tvcPluginRegistry()
{
    // The entries' destructors must run while the pages are still mapped, and PagesRelease is
    // handed only raw memory.
    Clear();
    if (m_pStorage != nullptr)
        Platform::PagesRelease(m_pStorage, m_nBytes);
}

bool tvcPluginRegistry::Reserve(std::size_t nMore)
{
    // The gap in front counts as used, because Append only builds behind the last entry.
    const std::size_t nUsed = static_cast<std::size_t>(m_pFirst - m_pStorage) + m_nCount;
    if (m_pStorage != nullptr && nMore <= m_nCapacity - nUsed)
        return true;
    // Bounds the total so that neither the byte count nor the rounding up to pages in Grow can
    // overflow.
    if (nMore > (static_cast<std::size_t>(-1) / sizeof(tvsPluginEntry)) / 2 - m_nCount)
        return false;
    return Grow(m_nCount + nMore);
}

tvsPluginEntry& tvcPluginRegistry::Append(tvsPluginEntry&& entry)
{
    std::size_t nUsed = static_cast<std::size_t>(m_pFirst - m_pStorage) + m_nCount;
    if (m_pStorage == nullptr || nUsed == m_nCapacity) {
        const std::size_t nGap = static_cast<std::size_t>(m_pFirst - m_pStorage);
        // Entries removed from the front left half the room free: close the gap in place.
        if (m_pStorage != nullptr && nGap >= m_nCapacity / 2 && nGap > 0) {
            // With capacity 5, gap 2 and 3 entries, slots 0 and 1 are raw memory and get
            // constructed, while slot 2 still holds a moved-from entry and is assigned. The loop
            // below then destroys slots 3 and 4.
            for (std::size_t i = 0; i < m_nCount; ++i) {
                tvsPluginEntry* const pTo = m_pStorage + i;
                if (pTo < m_pFirst)
                    new (pTo) tvsPluginEntry(std::move(m_pFirst[i]));
                else
                    *pTo = std::move(m_pFirst[i]);
            }
            for (std::size_t i = std::max(m_nCount, nGap); i < nGap + m_nCount; ++i)
                m_pStorage[i].~tvsPluginEntry();
            m_pFirst = m_pStorage;
        } else if (!Grow(std::max<std::size_t>(m_nCount * 2, m_nCount + 1))) {
            throw std::bad_alloc();
        }
        nUsed = m_nCount;
    }
    tvsPluginEntry* const pEntry = new (m_pStorage + nUsed) tvsPluginEntry(std::move(entry));
    // Serials rise with position and Clear doesn't reset them, so the entries stay sorted for the
    // binary search in IndexOfSerial.
    pEntry->uSerial = ++m_uLastSerial;
    ++m_nCount;
    return *pEntry;
}

void tvcPluginRegistry::Remove(std::size_t nIndex)
{
    // nIndex must be below the count; nothing checks it here. Of 10 entries, removing index 2
    // moves two entries up, and removing index 7 moves two down; the order is kept either way.
    if (nIndex < m_nCount / 2) {
        // The lower side is the shorter: it moves up by one, and the gap in front grows.
        std::move_backward(m_pFirst, m_pFirst + nIndex, m_pFirst + nIndex + 1);
        // Slots in front of m_pFirst must hold no live object, since Append constructs into them
        // when it closes the gap.
        m_pFirst->~tvsPluginEntry();
        ++m_pFirst;
    } else {
        std::move(m_pFirst + nIndex + 1, m_pFirst + m_nCount, m_pFirst + nIndex);
        m_pFirst[m_nCount - 1].~tvsPluginEntry();
    }
    --m_nCount;
    if (m_nCount == 0)
        m_pFirst = m_pStorage;
}

void tvcPluginRegistry::Clear()
{
    for (std::size_t i = 0; i < m_nCount; ++i)
        m_pFirst[i].~tvsPluginEntry();
    m_nCount = 0;
    m_pFirst = m_pStorage;
}

std::int32_t tvcPluginRegistry::IndexOfSerial(std::uint64_t uSerial) const
{
    const tvsPluginEntry* const pBegin = m_pFirst;
    const tvsPluginEntry* const pEnd = m_pFirst + m_nCount;
    const tvsPluginEntry* const pFound = std::lower_bound(
        pBegin, pEnd, uSerial, [](const tvsPluginEntry& entry, std::uint64_t uKey) { return entry.uSerial < uKey; });
    // The search stops at the first serial not below the key, so a removed one lands on its
    // successor: among 3, 5, 9, key 6 finds 9 and gives -1.
    return pFound != pEnd && pFound->uSerial == uSerial ? static_cast<std::int32_t>(pFound - pBegin) : -1;
}

bool tvcPluginRegistry::Grow(std::size_t nCapacity)
{
    const std::size_t nPage = Platform::PageSize();
    std::size_t nBytes = std::max(nCapacity * sizeof(tvsPluginEntry), kLeastBytes);
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages become 8192. The capacity below is
    // taken from this size, so it may exceed the request.
    nBytes = (nBytes + nPage - 1) / nPage * nPage;
    // Nothing has changed yet, so a failure leaves the registry as it was.
    void* const pPages = Platform::PagesAllocate(nBytes);
    if (pPages == nullptr)
        return false;
    auto* const pStorage = static_cast<tvsPluginEntry*>(pPages);
    // The entries' moves throw nothing: a handle, pointers, a unique_ptr and a string.
    for (std::size_t i = 0; i < m_nCount; ++i) {
        new (pStorage + i) tvsPluginEntry(std::move(m_pFirst[i]));
        m_pFirst[i].~tvsPluginEntry();
    }
    // m_nBytes still holds the old block's size here, so this must precede the assignments below.
    if (m_pStorage != nullptr)
        Platform::PagesRelease(m_pStorage, m_nBytes);
    m_pStorage = pStorage;
    m_pFirst = pStorage;
    m_nBytes = nBytes;
    m_nCapacity = nBytes / sizeof(tvsPluginEntry);
    return true;
}

} // namespace TOV
