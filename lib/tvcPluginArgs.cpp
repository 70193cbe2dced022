// tvcPluginArgs: a dense list of borrowed pointers under its own lock.
#include <tov/tvcPluginArgs.h>

#include <tov/tvcThreadLock.h>

namespace TOV {

tvcPluginArgs::tvcPluginArgs() = default;

tvcPluginArgs::tvcPluginArgs(const tvcPluginArgs& other) : tvcMutex()
{
    if (other.m_vecArgs.empty())
        return;
    tvcThreadLock lock(this, true);
    m_vecArgs = other.m_vecArgs;
}

tvcPluginArgs::~tvcPluginArgs() = default;

std::int32_t tvcPluginArgs::SetArg(std::int32_t lIndex, void* p)
{
    tvcThreadLock lock(this, true);
    if (lIndex < 0 || p == nullptr)
        return -1;
    const auto lCount = static_cast<std::int32_t>(m_vecArgs.size());
    if (lIndex >= lCount) {
        // Never beyond the end, so the indices stay dense.
        m_vecArgs.push_back(p);
        return lCount;
    }
    return lIndex; // an existing entry keeps its pointer
}

std::int32_t tvcPluginArgs::SetArg(void* p)
{
    tvcThreadLock lock(this, true);
    m_vecArgs.push_back(p);
    return static_cast<std::int32_t>(m_vecArgs.size()) - 1;
}

std::int32_t tvcPluginArgs::GetArg(std::int32_t lIndex, void* pOut) const
{
    tvcThreadLock lock(LockTarget(), true);
    if (lIndex < 0 || lIndex >= static_cast<std::int32_t>(m_vecArgs.size()) || pOut == nullptr)
        return -1;
    *static_cast<void**>(pOut) = m_vecArgs[static_cast<std::size_t>(lIndex)];
    return lIndex;
}

std::int32_t tvcPluginArgs::GetCount() const
{
    tvcThreadLock lock(LockTarget(), true);
    return static_cast<std::int32_t>(m_vecArgs.size());
}

std::int32_t tvcPluginArgs::Clear()
{
    tvcThreadLock lock(this, true);
    const auto lCount = static_cast<std::int32_t>(m_vecArgs.size());
    m_vecArgs.clear(); // keeps the capacity: refilling the list allocates nothing
    return lCount;
}

} // namespace TOV
