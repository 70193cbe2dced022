/// \file
/// tvcPluginInfo: a plug-in's description of itself, copied by value between modules.
#ifndef TOV_TVCPLUGININFO_H
#define TOV_TVCPLUGININFO_H

#include <cstdint>
#include <map>
#include <string>

#include <tov/tovExport.h>
#include <tov/tvcMutex.h>
#include <tov/tveFunction.h>

namespace TOV {

/// A plug-in's description of itself: name, vendor, texts, version and the argument
/// descriptions of its entry points, which hosts get from the server as copies.
///
/// The library and every plug-in are built from this one declaration: the server
/// copy-constructs its records from the object a plug-in's tovGetInfo returns.
/// Every operation except construction, destruction and AddArgInfo holds the record's own
/// lock, the reading ones too, which is why they can be called on a const record. A copy
/// locks only the record it changes, never its source; a record being constructed is
/// visible to no other thread, so a copy construction takes no lock at all.
///
/// Ownership: a plug-in owns its one static record (tvcModuleInfo, see tovPlugin.h) for as long
/// as its module is loaded; the server copies it at once and hands out only copies, by value,
/// which the host owns and may keep after the plug-in is gone. Nothing inside a record is
/// shared between copies. Threads: one record may be read from any number of threads at once;
/// changing a record (operator=, Clear) while another thread copies from it is not safe, as the
/// copy does not lock its source. Texts are returned as copies, never as references.
///
/// Example:
/// \snippet tovReferenceExamples.cpp record
class TOV_EXPORT tvcPluginInfo : public tvcMutex {
public:
    /// Argument descriptions of one entry point, by argument number.
    using tvtArgMap = std::map<std::int32_t, std::string>;

    /// Empty texts, versions -1, no public arguments, no descriptions.
    tvcPluginInfo();
    /// A copy of other's fields, with a lock of its own.
    tvcPluginInfo(const tvcPluginInfo& other);
    ~tvcPluginInfo() override;

    /// Copies every field of other into this record and returns a further copy of it.
    tvcPluginInfo operator=(const tvcPluginInfo& other);

    /// Versions back to -1, the flag to false, the descriptions emptied; the texts stay.
    void Clear();

    /// The fields, each a copy read under the record's lock: texts empty and versions -1 where
    /// the plug-in set none (and in the empty record the server gives for a bad index).
    ///@{
    std::string GetName() const;
    std::string GetVendor() const;
    std::string GetInfo() const;
    std::string GetDescription() const;
    std::string GetHomepage() const;
    std::string GetEmail() const;
    std::string GetUUID() const;
    std::int32_t GetMajorVersion() const;
    std::int32_t GetMinorVersion() const;
    std::int32_t GetBuildVersion() const;
    bool HasPublicArgs() const;
    ///@}

    /// Number of descriptions for the entry point; 0 for a value outside the three.
    std::int32_t GetArgCount(tveFunction function) const;
    /// The text before the first ";" (all of it without one); empty for an unknown index.
    /// Values outside the three entry points read the tovRun descriptions.
    std::string GetArgName(tveFunction function, std::int32_t lIndex) const;
    /// The text after the first ";"; empty without one or for an unknown index.
    std::string GetArgDescription(tveFunction function, std::int32_t lIndex) const;

    /// For the plug-in's own code: appends "name;description" under the next free number.
    /// Takes no lock. Compiled into each plug-in that calls it, not exported.
    TOV_NO_EXPORT bool AddArgInfo(tveFunction function, std::string strName, std::string strDescription)
    {
        tvtArgMap& map = SelectTextMap(function);
        const auto lKey = static_cast<std::int32_t>(map.size());
        map.emplace(lKey, strName + ";" + strDescription);
        return true;
    }

protected:
    /// The fields behind the getters, filled by the plug-in's own record class.
    ///@{
    std::string m_strName;
    std::string m_strVendor;
    std::string m_strInfo;
    std::string m_strDescription;
    std::string m_strHomepage;
    std::string m_strEmail;
    std::int32_t m_lMajorVersion;
    std::int32_t m_lMinorVersion;
    std::int32_t m_lBuildVersion;
    std::string m_strUUID;
    bool m_bHasPublicArgs;
    tvtArgMap m_mapArgsInitialize;
    tvtArgMap m_mapArgsShutdown;
    tvtArgMap m_mapArgsRun;
    ///@}
    /// The working position of the lookups, written under the record's lock by each of them.
    mutable tvtArgMap::const_iterator m_itArg;

private:
    /// Initialize and shutdown have their own maps; every other value means tovRun.
    TOV_NO_EXPORT tvtArgMap& SelectTextMap(tveFunction function)
    {
        switch (function) {
        case tvfInitialize:
            return m_mapArgsInitialize;
        case tvfShutdown:
            return m_mapArgsShutdown;
        default:
            return m_mapArgsRun;
        }
    }
    /// Finds the description text under lIndex; null when there is none.
    const std::string* FindArgText(tveFunction function, std::int32_t lIndex) const;
    void CopyFields(const tvcPluginInfo& other);
};

} // namespace TOV

#endif
