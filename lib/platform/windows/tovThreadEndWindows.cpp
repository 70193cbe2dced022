// Windows thread end of the platform layer: objects released by a fiber-local slot's callback,
// which the system calls as the thread exits, after the C++ run time's thread_local destructors.
// The thread_local storage of mingw-w64 (emutls) may already be freed by then; the callback
// reads only the slot, which the system keeps.
#include "../tovPlatform.h"
#include "../tovThreadEndList.h"

#include <windows.h>

namespace TOV {
namespace Platform {

namespace {

void NTAPI ReleaseAll(void* pHead)
{
    ReleaseThreadEndList(pHead);
}

// One slot for the process, never freed: freeing it would call the callback for every thread's
// objects, also those a host's server still uses while the process exits. The module that holds
// the callback stays loaded instead, so that no thread that ends later calls code that is gone.
DWORD CreateSlot()
{
    HMODULE hSelf = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&ReleaseAll), &hSelf))
        return FLS_OUT_OF_INDEXES;
    return FlsAlloc(ReleaseAll);
}

} // namespace

void ReleaseAtThreadEnd(void* pObject, void (*pfnRelease)(void*))
{
    static const DWORD dwSlot = CreateSlot();
    if (dwSlot == FLS_OUT_OF_INDEXES)
        return;
    auto* pNode =
        new tvsThreadEndNode{pObject, pfnRelease, static_cast<tvsThreadEndNode*>(FlsGetValue(dwSlot))};
    if (!FlsSetValue(dwSlot, pNode))
        delete pNode;
}

} // namespace Platform
} // namespace TOV
