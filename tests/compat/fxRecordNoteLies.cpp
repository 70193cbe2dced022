// A module whose record note names another plug-in than the record it gives: its note says
// plTrustedA, its own record plInstance. A host that believes the note after loading runs the
// wrong plug-in under a trusted name.
#include <tov/tovBuildNote.h>
#include <tov/tovPlatformConfig.h>
#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>

TOV_NOTE_ATTRIBUTE static constexpr auto g_RecordNote =
    TOV::MakeRecordNote("plTrustedA", "Trusted", "", "", "", "", "TextExampleAPI", 1, 0, 0, false);
static const TOV::tvcNoteKeeper g_NoteKeeper(&g_RecordNote);

class tvcModuleInfo : public TOV::tvcPluginInfo {
public:
    tvcModuleInfo()
    {
        m_lMajorVersion = 2;
        m_lMinorVersion = 0;
        m_lBuildVersion = 0;
        m_bHasPublicArgs = false;
        m_strName = "plInstance";
        m_strVendor = "Other";
        m_strUUID = "TextExampleAPI";
    }
};

static tvcModuleInfo g_ModuleInfo;

extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE TOV::tvcPluginInfo* tovGetInfo()
{
    return &g_ModuleInfo;
}

extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE bool tovInitialize(const TOV::tvcPluginArgs*)
{
    return true;
}

extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE bool tovRun(const TOV::tvcPluginArgs*)
{
    return true;
}

extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}
