// tvsPluginDescription: describing module files from their inspection and build notes alone.
#include <tov/tvsPluginDescription.h>

#include <tov/tvcPluginServer.h>

#include "platform/tovPlatform.h"
#include "tvcNoteInfo.h"

namespace TOV {

namespace {

// Fills description in place: a record is copied only once.
void Describe(std::string strFile, tvsPluginDescription& description)
{
    // The inspection has to finish before the next line moves strFile away, because the moved
    // string can no longer be used as a path.
    const Platform::ModuleInspection inspected = Platform::InspectModule(strFile);
    description.strFile = std::move(strFile);
    // Neither this return nor the one after NoteFitsHost assigns eVerdict, so both leave the value
    // the caller's new description was constructed with.
    if (!inspected.bLoadable) {
        description.strReason = inspected.strReason;
        return;
    }
    const tvsNoteContents& note = inspected.Note;
    description.bHasKey = note.bFound;
    description.Key = note.Key;
    // The key is already stored here, so a refused module still shows what it was built with,
    // while its record is left undecoded.
    if (!NoteFitsHost(note, description.strReason))
        return; // refused, with both sides named
    if (note.bHasRecord) {
        description.bHasRecord = true;
        description.Record = tvcNoteInfo(note);
    }
    // The missing export is tested first and outweighs the note: a module with a full record but
    // no tovInitialize ends as tvdNotPlugin, with bHasRecord still true.
    if ((inspected.uExports & Platform::kExportsInitialize) == 0) {
        description.eVerdict = tvdNotPlugin;
        description.strReason = "exports no tovInitialize";
    } else if (!note.bFound) {
        description.eVerdict = tvdUnchecked;
        description.strReason = kNoBuildNoteRemark;
    } else if (!note.bHasRecord) {
        description.eVerdict = tvdCompatible;
        description.strReason = "its build note holds no record";
    } else {
        description.eVerdict = tvdDescribed;
    }
}

} // namespace

// The switch has no default, so a value outside the enumerators falls through to "unknown".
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
        description.strReason = "no file was named";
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
    std::string strReason;
    const std::string strFolder = Platform::ResolveDirectory(strDirectory, strReason);
    // A folder that cannot be entered yields one entry holding the reason, whereas an empty vector
    // means that no name matched.
    if (strFolder.empty()) {
        tvsPluginDescription description;
        description.strFile = strDirectory;
        description.strReason = "the folder " + strDirectory + " cannot be entered: " + strReason;
        vecDescriptions.push_back(std::move(description));
        return vecDescriptions;
    }
    // With a module suffix of ".so", an empty pattern becomes "*.so".
    const std::string strUsedPattern = strPattern.empty() ? std::string("*") + g_szModuleSuffix : strPattern;
    const std::vector<std::string> vecNames = Platform::ListMatchingNames(strFolder, strUsedPattern);
    // Sizing the vector first lets Describe fill each element where it stays, in the order of
    // vecNames.
    vecDescriptions.resize(vecNames.size());
    for (std::size_t i = 0; i < vecNames.size(); ++i)
        Describe(Platform::JoinPath(strFolder, vecNames[i]), vecDescriptions[i]);
    return vecDescriptions;
}

} // namespace TOV
