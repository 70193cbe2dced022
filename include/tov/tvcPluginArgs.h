/// \file
/// tvcPluginArgs: the ordered list of untyped pointers that hosts hand to plug-ins.
#ifndef TOV_TVCPLUGINARGS_H
#define TOV_TVCPLUGINARGS_H

#include <cstdint>
#include <type_traits>
#include <vector>

#include <tov/tovExport.h>
#include <tov/tvcMutex.h>

namespace TOV {

/// The argument list a host hands to a plug-in's entry points: untyped pointers under the indices
/// 0, 1, 2, ..., the host's own data, which the plug-in reads (GetArgAs) and writes through.
///
/// The indices in use are always 0 ... count - 1. The list never owns what its entries
/// point to: the host owns every entry and what it points to, and a plug-in borrows them for
/// the one entry-point call it was handed the list in; it must not keep a pointer after
/// returning. Every operation holds the list's own lock; the reading operations are const,
/// so a plug-in can read the read-only list it is given. A sequence of operations (fill, run,
/// clear) is atomic only when the caller holds the list's Lock across it. Lock order: a server
/// before a list, never the other way round.
///
/// The text convention of the example plug-ins ("TextExampleAPI" in their UUID field):
/// argument 0 is the input text, zero-terminated; argument 1 a buffer of strlen(input) + 1
/// bytes, zero-filled by the host, into which the plug-in writes its zero-terminated result.
///
/// Example:
/// \snippet tovReferenceExamples.cpp args
class TOV_EXPORT tvcPluginArgs : public tvcMutex {
public:
    tvcPluginArgs();
    /// Copies the pointers (not what they point to) under the new list's lock only: whoever
    /// copies a list keeps it from changing meanwhile.
    tvcPluginArgs(const tvcPluginArgs& other);
    tvcPluginArgs& operator=(const tvcPluginArgs&) = delete;
    ~tvcPluginArgs() override;

    /// -1 for a negative index or a null pointer. An index above the count appends; an
    /// existing entry keeps its pointer. Returns the index used.
    std::int32_t SetArg(std::int32_t lIndex, void* p);
    /// Appends p (null allowed) and returns its index.
    std::int32_t SetArg(void* p);
    /// Writes the pointer stored under lIndex into the pointer variable that pOut points to
    /// and returns lIndex; -1 and pOut untouched for an index outside 0 ... count - 1 or a null
    /// pOut. pOut must be the address of a pointer variable (void*, char*, ...): anything else
    /// is overwritten with a pointer's bytes, unchecked. GetArgAs cannot be misused that way.
    std::int32_t GetArg(std::int32_t lIndex, void* pOut) const;
    /// The pointer stored under lIndex as a T*, or null for an index outside the list (and for
    /// a null entry: GetArg tells the two apart). It writes nowhere, so no wrong variable can be
    /// handed to it; the list cannot know the type its entry points to, so T is the caller's
    /// word, as with GetArg. Holds the list's lock like GetArg.
    ///     const char* pszIn = pArgs->GetArgAs<const char>(0);
    ///     char* pszOut = pArgs->GetArgAs<char>(1);
    template <typename T> T* GetArgAs(std::int32_t lIndex) const
    {
        static_assert(!std::is_reference<T>::value, "GetArgAs<T> gives a T*: name the pointee type");
        void* p = nullptr;
        return GetArg(lIndex, &p) == lIndex ? static_cast<T*>(p) : nullptr;
    }
    /// The number of entries.
    std::int32_t GetCount() const;
    /// Removes every entry; returns how many there were.
    std::int32_t Clear();

private:
    tvcMutex* LockTarget() const { return const_cast<tvcPluginArgs*>(this); }

    std::vector<void*> m_vecArgs; ///< dense: position == index
};

} // namespace TOV

#endif
