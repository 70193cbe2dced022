// tvcNoteInfo: the record that a module's record note declares, built by the library.
#ifndef TOV_TVCNOTEINFO_H
#define TOV_TVCNOTEINFO_H

#include <tov/tvcPluginInfo.h>

#include "format/tvsNoteContents.h"

namespace TOV {

// Only the library fills records; the fields are protected for the plug-ins' own classes.
class tvcNoteInfo : public tvcPluginInfo {
public:
    explicit tvcNoteInfo(const tvsNoteContents& note);
};

} // namespace TOV

#endif
