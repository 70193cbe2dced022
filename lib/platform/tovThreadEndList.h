// The objects a thread leaves to be released when it ends, as each platform layer keeps them:
// a list whose head is the value of one per-thread slot of the system. Private to the library.
#ifndef TOV_PLATFORM_TOVTHREADENDLIST_H
#define TOV_PLATFORM_TOVTHREADENDLIST_H

namespace TOV {
namespace Platform {

struct tvsThreadEndNode {
    void* pObject;
    void (*pfnRelease)(void*);
    tvsThreadEndNode* pNext;
};

// Releases every object of the list that starts at pHead, newest first, and the list itself.
inline void ReleaseThreadEndList(void* pHead)
{
    for (auto* pNode = static_cast<tvsThreadEndNode*>(pHead); pNode != nullptr;) {
        tvsThreadEndNode* const pNext = pNode->pNext;
        pNode->pfnRelease(pNode->pObject);
        delete pNode;
        pNode = pNext;
    }
}

} // namespace Platform
} // namespace TOV

#endif
