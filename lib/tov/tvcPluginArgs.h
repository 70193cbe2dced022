// tvcPluginArgs: the ordered list of untyped pointers that hosts hand to plug-ins.
#ifndef TOV_TVCPLUGINARGS_H
#define TOV_TVCPLUGINARGS_H

#include <cstdint>
#include <vector>

#include <tov/tovExport.h>
#include <tov/tvcMutex.h>

namespace TOV {

// The indices in use are always 0 ... count - 1. The list never owns what its entries
// point to. Every operation holds the list's own lock; the reading operations are const,
// so a plug-in can read the read-only list it is given.
class TOV_EXPORT tvcPluginArgs : public tvcMutex {
public:
    tvcPluginArgs();
    // Copies the pointers (not what they point to) under the new list's lock only: whoever
    // copies a list keeps it from changing meanwhile.
    tvcPluginArgs(const tvcPluginArgs& other);
    tvcPluginArgs& operator=(const tvcPluginArgs&) = delete;
    ~tvcPluginArgs() override;

    // -1 for a negative index or a null pointer. An index above the count appends; an
    // existing entry keeps its pointer. Returns the index used.
    std::int32_t SetArg(std::int32_t lIndex, void* p);
    // Appends p (null allowed) and returns its index.
    std::int32_t SetArg(void* p);
    // Writes the pointer stored under lIndex into the pointer variable that pOut points to
    // and returns lIndex; -1 and pOut untouched for an index outside 0 ... count - 1.
    std::int32_t GetArg(std::int32_t lIndex, void* pOut) const;
    std::int32_t GetCount() const;
    // Removes every entry; returns how many there were.
    std::int32_t Clear();

private:
    tvcMutex* LockTarget() const { return const_cast<tvcPluginArgs*>(this); }

    std::vector<void*> m_vecArgs; // dense: position == index
};

} // namespace TOV

#endif
