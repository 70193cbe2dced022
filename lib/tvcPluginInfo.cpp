// tvcPluginInfo: identity texts, versions and argument descriptions of one plug-in.
#include <tov/tvcPluginInfo.h>

#include <tov/tvcThreadLock.h>

namespace TOV {

tvcPluginInfo::tvcPluginInfo()
    : m_lMajorVersion(-1), m_lMinorVersion(-1), m_lBuildVersion(-1), m_bHasPublicArgs(false),
      m_itArg(m_mapArgsRun.end())
{
}

// A new lock of its own and the source's values. No other thread can reach the record while
// it is being made, so it takes no lock; the source is not locked either (whoever copies a
// record keeps it from changing meanwhile).
tvcPluginInfo::tvcPluginInfo(const tvcPluginInfo& other)
    : tvcMutex(), m_strName(other.m_strName), m_strVendor(other.m_strVendor), m_strInfo(other.m_strInfo),
      m_strDescription(other.m_strDescription), m_strHomepage(other.m_strHomepage),
      m_strEmail(other.m_strEmail), m_lMajorVersion(other.m_lMajorVersion),
      m_lMinorVersion(other.m_lMinorVersion), m_lBuildVersion(other.m_lBuildVersion),
      m_strUUID(other.m_strUUID), m_bHasPublicArgs(other.m_bHasPublicArgs),
      m_mapArgsInitialize(other.m_mapArgsInitialize), m_mapArgsShutdown(other.m_mapArgsShutdown),
      m_mapArgsRun(other.m_mapArgsRun), m_itArg(m_mapArgsRun.end())
{
}

tvcPluginInfo::~tvcPluginInfo() = default;

void tvcPluginInfo::CopyFields(const tvcPluginInfo& other)
{
    if (&other == this)
        return;
    m_lMajorVersion = other.m_lMajorVersion;
    m_lMinorVersion = other.m_lMinorVersion;
    m_lBuildVersion = other.m_lBuildVersion;
    m_bHasPublicArgs = other.m_bHasPublicArgs;
    m_strName = other.m_strName;
    m_strVendor = other.m_strVendor;
    m_strInfo = other.m_strInfo;
    m_strDescription = other.m_strDescription;
    m_strHomepage = other.m_strHomepage;
    m_strEmail = other.m_strEmail;
    m_strUUID = other.m_strUUID;
    m_mapArgsInitialize = other.m_mapArgsInitialize;
    m_mapArgsShutdown = other.m_mapArgsShutdown;
    m_mapArgsRun = other.m_mapArgsRun;
    // The working position belonged to the old maps.
    m_itArg = m_mapArgsRun.end();
}

tvcPluginInfo tvcPluginInfo::operator=(const tvcPluginInfo& other)
{
    tvcThreadLock lock(this, true);
    CopyFields(other);
    // The result locks only itself while it copies this record, whose lock is held here.
    return tvcPluginInfo(*this);
}

void tvcPluginInfo::Clear()
{
    tvcThreadLock lock(this, true);
    m_lMajorVersion = -1;
    m_lMinorVersion = -1;
    m_lBuildVersion = -1;
    m_bHasPublicArgs = false;
    m_mapArgsInitialize.clear();
    m_mapArgsShutdown.clear();
    m_mapArgsRun.clear();
    m_itArg = m_mapArgsRun.end();
}

#define TOV_LOCKED_GETTER(type, name, field)                                                                 \
    type tvcPluginInfo::name() const                                                                         \
    {                                                                                                        \
        tvcThreadLock lock(LockHandle(), true);                                                              \
        return field;                                                                                        \
    }

TOV_LOCKED_GETTER(std::string, GetName, m_strName)
TOV_LOCKED_GETTER(std::string, GetVendor, m_strVendor)
TOV_LOCKED_GETTER(std::string, GetInfo, m_strInfo)
TOV_LOCKED_GETTER(std::string, GetDescription, m_strDescription)
TOV_LOCKED_GETTER(std::string, GetHomepage, m_strHomepage)
TOV_LOCKED_GETTER(std::string, GetEmail, m_strEmail)
TOV_LOCKED_GETTER(std::string, GetUUID, m_strUUID)
TOV_LOCKED_GETTER(std::int32_t, GetMajorVersion, m_lMajorVersion)
TOV_LOCKED_GETTER(std::int32_t, GetMinorVersion, m_lMinorVersion)
TOV_LOCKED_GETTER(std::int32_t, GetBuildVersion, m_lBuildVersion)
TOV_LOCKED_GETTER(bool, HasPublicArgs, m_bHasPublicArgs)

#undef TOV_LOCKED_GETTER

std::int32_t tvcPluginInfo::GetArgCount(tveFunction function) const
{
    tvcThreadLock lock(LockHandle(), true);
    switch (function) {
    case tvfInitialize:
        return static_cast<std::int32_t>(m_mapArgsInitialize.size());
    case tvfRun:
        return static_cast<std::int32_t>(m_mapArgsRun.size());
    case tvfShutdown:
        return static_cast<std::int32_t>(m_mapArgsShutdown.size());
    default:
        return 0; // unlike the lookups, an unknown entry point counts nothing
    }
}

const std::string* tvcPluginInfo::FindArgText(tveFunction function, std::int32_t lIndex) const
{
    // Selecting changes nothing; the map is only searched.
    const tvtArgMap& map = const_cast<tvcPluginInfo*>(this)->SelectTextMap(function);
    m_itArg = map.find(lIndex);
    return m_itArg == map.end() ? nullptr : &m_itArg->second;
}

std::string tvcPluginInfo::GetArgName(tveFunction function, std::int32_t lIndex) const
{
    tvcThreadLock lock(LockHandle(), true);
    const std::string* pText = FindArgText(function, lIndex);
    if (pText == nullptr)
        return std::string();
    return pText->substr(0, pText->find(';')); // npos: the whole text
}

std::string tvcPluginInfo::GetArgDescription(tveFunction function, std::int32_t lIndex) const
{
    tvcThreadLock lock(LockHandle(), true);
    const std::string* pText = FindArgText(function, lIndex);
    if (pText == nullptr)
        return std::string();
    const std::size_t separator = pText->find(';');
    return separator == std::string::npos ? std::string() : pText->substr(separator + 1);
}

} // namespace TOV
