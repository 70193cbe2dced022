// tvcNoteInfo: a record filled from a record note, as the macros' constructor fills it.
#include "tvcNoteInfo.h"

namespace TOV {

tvcNoteInfo::tvcNoteInfo(const tvsNoteContents& note)
{
    m_lMajorVersion = note.lMajorVersion;
    m_lMinorVersion = note.lMinorVersion;
    m_lBuildVersion = note.lBuildVersion;
    m_bHasPublicArgs = note.bHasPublicArgs;
    m_strName = note.strName;
    m_strVendor = note.strVendor;
    m_strDescription = note.strDescription;
    m_strInfo = note.strInfo;
    m_strHomepage = note.strHomepage;
    m_strEmail = note.strEmail;
    m_strUUID = note.strUUID;
}

} // namespace TOV
