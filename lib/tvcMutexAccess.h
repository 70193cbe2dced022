// The system mutex of a library object, for the library's own paths that take an object's lock
// without the virtual call and inline. Private to the library.
#ifndef TOV_TVCMUTEXACCESS_H
#define TOV_TVCMUTEXACCESS_H

#include <tov/tvcMutex.h>

#include "tovMutexInline.h"

namespace TOV {

// Takes and gives back the mutex of a tvcMutex as its own Lock and Unlock do, inline. Only for
// an object whose Lock and Unlock are known to be the library's own.
class tvcMutexAccess {
public:
    static void Lock(const tvcMutex& object) { Platform::InlineMutexLock(object.m_hMutex); }
    static void Unlock(const tvcMutex& object) { Platform::InlineMutexUnlock(object.m_hMutex); }
};

} // namespace TOV

#endif
