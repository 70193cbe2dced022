// tvsPluginDescription: describing module files from their inspection and build notes alone.
#include <tov/tvsPluginDescription.h>

#include <tov/tvcPluginServer.h>

#include "tovLoadGate.h"
#include "tovLoadReasons.h"
#include "tvcNoteInfo.h"

namespace TOV {

namespace {

// Fills description in place: a record is copied only once.
void Describe(std::string strFile, tvsPluginDescription& description)
{
    const Gate::tvsVerdict verdict = Gate::Examine(strFile, false);
    description.strFile = std::move(strFile);
    description.strReason = verdict.strReason;
    const tvsNoteContents& note = verdict.inspected.Note;
    // The key of a note that does not fit is shown too: the reason names both sides.
    description.bHasKey = verdict.inspected.bLoadable && note.bFound;
    description.Key = note.Key;
    if (verdict.eGate == Gate::kRefused)
        return;
    if (note.bHasRecord) {
        description.bHasRecord = true;
        description.Record = tvcNoteInfo(note);
    }
    if (verdict.eGate == Gate::kNotPlugin) {
        description.eVerdict = tvdNotPlugin;
    } else if (!note.bFound) {
        description.eVerdict = tvdUnchecked;
    } else if (!note.bHasRecord) {
        description.eVerdict = tvdCompatible;
        description.strReason = Reason::kNoRecordNote;
    } else {
        description.eVerdict = tvdDescribed;
    }
}

} // namespace

const char* DescriptionText(tveDescription eVerdict)
{
    switch (eVerdict) {
    case tvdDescribed:
        return "described";
    case tvdCompatible:
        return "compatible";
    case tvdUnchecked:
        return "unchecked";
    case tvdNotPlugin:
        return "not a plug-in";
    case tvdRefused:
        return "refused";
    }
    return "unknown";
}

tvsPluginDescription DescribePlugin(const std::string& strPath)
{
    if (strPath.empty()) {
        tvsPluginDescription description;
        description.strReason = Reason::kNoFile;
        return description;
    }
    tvsPluginDescription description;
    Describe(Platform::PathForLoading(strPath), description);
    return description;
}

std::vector<tvsPluginDescription> DescribePlugins(const std::string& strDirectory,
                                                  const std::string& strPattern)
{
    std::vector<tvsPluginDescription> vecDescriptions;
    std::string strFolder;
    std::vector<std::string> vecNames;
    std::string strReason;
    if (!Gate::ListCandidates(strDirectory, strPattern, strFolder, vecNames, strReason)) {
        tvsPluginDescription description;
        description.strFile = strDirectory;
        description.strReason = std::move(strReason);
        vecDescriptions.push_back(std::move(description));
        return vecDescriptions;
    }
    vecDescriptions.resize(vecNames.size());
    for (std::size_t i = 0; i < vecNames.size(); ++i)
        Describe(Platform::JoinPath(strFolder, vecNames[i]), vecDescriptions[i]);
    return vecDescriptions;
}

} // namespace TOV
