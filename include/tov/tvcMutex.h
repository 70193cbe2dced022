/// \file
/// tvcMutex: the lockable base of every library object, one recursive OS mutex per object.
#ifndef TOV_TVCMUTEX_H
#define TOV_TVCMUTEX_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <tov/tovExport.h>
#include <tov/tovPlatformConfig.h>
#include <tov/tveLockResult.h>

namespace TOV {

/// The lock of every library object: hold a server's (Lock, TryLock, Unlock, or a tvcThreadLock)
/// to make several calls on it one step for every other thread.
///
/// The lockable base of the argument list, the information record and the server. Each object
/// owns one recursive mutex of its own; a copy of an object gets a new one, never a share. The
/// owning thread may lock again: every Lock, and every TryLock that answered 0 or 128, needs one
/// Unlock by the same thread. Holding the lock across several calls makes them one step for
/// every other thread (fill a list, run it, clear it). Lock order: a server before an argument
/// list or a record, never the other way round. The library starts a thread only for a
/// tvcPluginWatcher (one each, from its Start to its Stop), which takes its server's lock for
/// each batch of changes it applies. Apart from that, each operation holds its object's lock for
/// that call alone (a server's also while a plug-in's entry point runs inside it). tvcThreadLock
/// holds a mutex for one scope and gives back what it took.
///
/// Example:
/// \snippet tovReferenceExamples.cpp lock
class TOV_EXPORT tvcMutex {
public:
    /// Creates an unowned recursive mutex and notes the current UTC time as its label.
    /// If the system refuses the mutex, Lock returns at once, TryLock returns -1 and
    /// Unlock does nothing.
    tvcMutex();
    /// Gives back whatever the calling thread still holds of this mutex, then destroys it:
    /// a mutex destroyed while owned would stay linked into its owner's robust list.
    /// Destroy an object only when no other thread holds it or waits for it.
    virtual ~tvcMutex();

    tvcMutex(const tvcMutex&) = delete;
    tvcMutex& operator=(const tvcMutex&) = delete;

    /// Waits without limit until the calling thread owns the mutex.
    virtual void Lock();
    /// Takes the mutex at once when it is free or already the caller's; otherwise waits at
    /// most 10 ms: 0 acquired, 16 busy, 128 abandoned (now owned), -1 failure.
    virtual std::int32_t TryLock();
    /// Releases one level; without ownership it does nothing.
    virtual void Unlock();

    /// The label, "UUID:dd:ww:hh:mmm:nn:MM:ss:yyyy" (31 characters): day, day of week, hour,
    /// milliseconds, minute, month, second and year of the moment this object was made, in
    /// UTC. Formatted when asked; the object keeps only the time.
    std::string GetMutexLabel() const;

    /// Room for the system's mutex object inside the lockable object itself.
    static constexpr std::size_t kMutexStorageSize = PlatformConfig::kMutexStorageSize;
    /// The label's buffer: 31 characters, zero-filled to this size.
    static constexpr std::size_t kLabelSize = 41;

protected:
    /// This object as a lock that its const operations may take: locking changes only the
    /// system mutex, never the object's value. Lock, TryLock and Unlock stay virtual and
    /// non-const, so a derived class's overrides are honoured here too.
    tvcMutex* LockHandle() const { return const_cast<tvcMutex*>(this); }

private:
    /// The library's own lock paths reach the system mutex without a call (the server's run).
    friend class tvcMutexAccess;

    void* m_hMutex; ///< the system mutex in m_mutexStorage, or null when creation failed
    alignas(16) mutable unsigned char m_mutexStorage[kMutexStorageSize];
    std::uint64_t m_uCreated; ///< the creation time in UTC, packed field by field
};

} // namespace TOV

#endif
