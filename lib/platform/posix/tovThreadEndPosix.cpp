// POSIX thread end of the platform layer: objects released by a thread-specific key's destructor,
// which runs after the thread's C++ thread_local objects are destroyed.
#include "../tovPlatform.h"
#include "../tovThreadEndList.h"

#include <pthread.h>

namespace TOV {
namespace Platform {

namespace {

// The key lives as long as the library: deleted when it is unloaded, so that no thread that
// ends later calls into code that is gone.
class tvcReleaseKey {
public:
    tvcReleaseKey() : m_bValid(pthread_key_create(&m_Key, ReleaseThreadEndList) == 0) {}
    ~tvcReleaseKey()
    {
        if (m_bValid)
            pthread_key_delete(m_Key);
    }
    tvcReleaseKey(const tvcReleaseKey&) = delete;
    tvcReleaseKey& operator=(const tvcReleaseKey&) = delete;

    void Add(void* pObject, void (*pfnRelease)(void*))
    {
        if (!m_bValid)
            return;
        auto* pHead = static_cast<tvsThreadEndNode*>(pthread_getspecific(m_Key));
        auto* pNode = new tvsThreadEndNode{pObject, pfnRelease, pHead};
        if (pthread_setspecific(m_Key, pNode) != 0)
            delete pNode;
    }

private:
    pthread_key_t m_Key{};
    const bool m_bValid;
};

} // namespace

void ReleaseAtThreadEnd(void* pObject, void (*pfnRelease)(void*))
{
    static tvcReleaseKey key;
    key.Add(pObject, pfnRelease);
}

} // namespace Platform
} // namespace TOV
