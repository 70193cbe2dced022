// tvcPluginWatcher: the public face of the watch; every call goes to its parts (tvcWatchThread).
#include <tov/tvcPluginWatcher.h>

#include "tvcWatchThread.h"

namespace TOV {

tvcPluginWatcher::tvcPluginWatcher(tvcPluginServer& server) : m_pImpl(new tvcWatchThread(server)) {}

tvcPluginWatcher::~tvcPluginWatcher() = default;

void tvcPluginWatcher::SetSettleTime(int iMilliseconds)
{
    m_pImpl->Book().SetSettleTime(iMilliseconds);
}

void tvcPluginWatcher::SetKeepOldBuild(bool bKeep)
{
    m_pImpl->Applier().SetKeepOldBuild(bKeep);
}

void tvcPluginWatcher::SetPrivateCopies(bool bCopies)
{
    m_pImpl->Applier().SetPrivateCopies(bCopies);
}

void tvcPluginWatcher::SetQueueLimit(std::size_t nEvents)
{
    m_pImpl->Book().SetQueueLimit(nEvents);
}

void tvcPluginWatcher::SetArgs(const tvcPluginArgs* pInitArgs, const tvcPluginArgs* pShutdownArgs)
{
    m_pImpl->Applier().SetArgs(pInitArgs, pShutdownArgs);
}

void tvcPluginWatcher::SetChangeCallback(std::function<void(const tvsWatchNote&)> fnChanged)
{
    m_pImpl->SetChangeCallback(std::move(fnChanged));
}

void tvcPluginWatcher::SetReadyCallback(std::function<void()> fnReady)
{
    m_pImpl->SetReadyCallback(std::move(fnReady));
}

bool tvcPluginWatcher::Start(const std::string& strDirectory, const std::string& strPattern,
                             tveWatchDelivery eDelivery)
{
    return m_pImpl->Start(strDirectory, strPattern, eDelivery);
}

void tvcPluginWatcher::Stop()
{
    m_pImpl->Stop();
}

bool tvcPluginWatcher::IsRunning() const
{
    return m_pImpl->IsRunning();
}

std::vector<tvsWatchNote> tvcPluginWatcher::ApplyChanges()
{
    return m_pImpl->ApplyReady();
}

bool tvcPluginWatcher::HasReadyChanges() const
{
    return m_pImpl->HasReadyChanges();
}

std::vector<tvsWatchNote> tvcPluginWatcher::GetLastChanges() const
{
    return m_pImpl->LastChanges();
}

std::vector<tvsWatchNote> tvcPluginWatcher::GetAllChanges() const
{
    return m_pImpl->AllChanges();
}

std::string tvcPluginWatcher::GetLastReason() const
{
    return m_pImpl->LastReason();
}

std::string tvcPluginWatcher::GetDirectory() const
{
    return m_pImpl->Book().Directory();
}

std::int32_t tvcPluginWatcher::IndexOf(const std::string& strFile)
{
    return m_pImpl->Applier().IndexOf(strFile);
}

std::string tvcPluginWatcher::FileOf(std::int32_t lIndex)
{
    return m_pImpl->Applier().FileOf(lIndex);
}

} // namespace TOV
