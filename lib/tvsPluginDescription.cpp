// tvsPluginDescription: describing module files from their inspection and build notes alone.
#include <tov/tvsPluginDescription.h>

#include <tov/tvcPluginServer.h>

#include "tovDescription.h"
#include "tovLoadGate.h"
#include "tovLoadReasons.h"
#include "tovThreadReport.h"
#include "tovNamedValues.h"
#include "tvcNoteInfo.h"

namespace TOV {

// Turns a gate verdict into a description, field by field. A refused file returns early with its
// reason, signer and key but no record, and eVerdict is not written for it, so callers pass a
// freshly made description whose defaults still stand.
void DescribeExamined(std::string strFile, const Gate::tvsVerdict& verdict, tvsPluginDescription& description)
{
    description.strFile = std::move(strFile);
    description.strReason = verdict.strReason;
    description.strSigner = verdict.strSigner;
    const tvsNoteContents& note = verdict.inspected.Note;
    // The key of a note that does not fit is shown too: the reason names both sides.
    description.bHasKey = verdict.inspected.bLoadable && note.bFound;
    description.Key = note.Key;
    if (verdict.eGate == Gate::kRefused)
        return;
    // Filled before the verdict is chosen, so a file the gate calls no plug-in still shows a
    // record its note carries.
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
        // Replaces the gate's reason copied above: a note found without a record ends as
        // tvdCompatible with this text.
        description.strReason = Reason::kNoRecordNote;
    } else {
        description.eVerdict = tvdDescribed;
    }
}

namespace {

void Describe(std::string strFile, tvsPluginDescription& description)
{
    // The false is the strict setting, which a server's load takes from IsStrictPlugins, so the
    // verdict here does not follow any server's strictness.
    const Gate::tvsVerdict verdict = Gate::Examine(strFile, false);
    // strFile is moved only now, after Examine has read it.
    DescribeExamined(std::move(strFile), verdict, description);
}

// "tov: FILE: described: note read: NAME VERSION (UUID)", or the verdict and its reason.
void DebugDescription(const tvsPluginDescription& description)
{
    std::string strWhat = description.strReason;
    // With a record and the reason R the text ends in "; R"; with an empty reason the separator
    // goes too.
    if (description.bHasRecord)
        strWhat = "note read: " + RecordText(description.Record) + (strWhat.empty() ? "" : "; " + strWhat);
    DebugLine(description.strFile, DescriptionText(description.eVerdict), strWhat);
}

} // namespace

const char* DescriptionText(tveDescription eVerdict)
{
    // In the order of the values.
    static constexpr const char* kNames[] = {"described", "compatible", "unchecked", "not a plug-in",
                                             "refused"};
    return NameOf(kNames, eVerdict, "unknown");
}

tvsPluginDescription DescribePlugin(const std::string& strPath)
{
    // An empty path is answered here, before path handling, gate and debug line.
    if (strPath.empty()) {
        tvsPluginDescription description;
        description.strReason = Reason::kNoFile;
        return description;
    }
    tvsPluginDescription description;
    Describe(Platform::PathForLoading(strPath), description);
    if (DebugOn())
        DebugDescription(description);
    return description;
}

std::vector<tvsPluginDescription> DescribePlugins(const std::string& strDirectory,
                                                  const std::string& strPattern)
{
    const Gate::tvsCandidates candidates = Gate::ListCandidates(strDirectory, strPattern);
    // One entry per name, so a folder with no matches gives an empty vector, while an unusable
    // folder gives a single entry with the reason. The loop below indexes by name, so candidates
    // without a folder must hold no names.
    std::vector<tvsPluginDescription> vecDescriptions(
        candidates.strFolder.empty() ? 1 : candidates.vecNames.size());
    if (candidates.strFolder.empty()) {
        vecDescriptions[0].strFile = strDirectory;
        vecDescriptions[0].strReason = candidates.strReason;
    }
    const bool bDebug = DebugOn(); // asked once for the whole folder
    for (std::size_t i = 0; i < candidates.vecNames.size(); ++i) {
        Describe(Platform::JoinPath(candidates.strFolder, candidates.vecNames[i]), vecDescriptions[i]);
        if (bDebug)
            DebugDescription(vecDescriptions[i]);
    }
    return vecDescriptions;
}

} // namespace TOV
