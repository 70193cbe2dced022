// The words the library says about a file on its way in: every reason that the gate, the server,
// the probe, the journal and the watcher give for what became of a file, in one place, so that
// one file gets one answer in every path. What the bytes of a file break is the format readers'
// own (format/tovModuleCheckReasons.h). Private to the library.
#ifndef TOV_TOVLOADREASONS_H
#define TOV_TOVLOADREASONS_H

#include <string>

namespace TOV {
namespace Reason {

// A path that names nothing at all.
constexpr char kNoFile[] = "no file was named";
// A module that is well formed but no plug-in: a scan never loads it.
constexpr char kNotPlugin[] = "exports no tovInitialize";
// A module whose build note fits but says nothing of its record: only loading tells it.
constexpr char kNoRecordNote[] = "its build note holds no record";
// A plug-in that was loaded and recorded, but did not want to work.
constexpr char kDeclined[] = "tovInitialize answered false";
// What the reports add of a module without a build note.
constexpr char kNoBuildNote[] = "no build note: its compatibility with this host was not checked";
// The step that copies a plug-in's record out of it, as a reason names it when it throws (the
// server keeps the empty record then).
constexpr char kRecordCopy[] = "copying the record of tovGetInfo";

// A loaded plug-in whose record differs from the one its record note declares: the record it
// gave is the one used. strRecord names its fields (RecordFields).
inline std::string RecordNoteDiffers(const std::string& strRecord)
{
    return "its record note does not match the record it gives (" + strRecord + "): the record it gives is used";
}

// "the new build was refused: WHY; the old build stays loaded" (or "declined"), for a watched
// file whose old build the watcher keeps; strWhy may be empty.
inline std::string KeptOldBuild(bool bDeclined, const std::string& strWhy)
{
    return std::string(bDeclined ? "the new build declined" : "the new build was refused") +
           (strWhy.empty() ? "" : ": " + strWhy) + "; the old build stays loaded";
}

// A watched module without private copies whose loaded file was written to: the watcher keeps
// the build it has, though the write may have damaged it already.
constexpr char kRewrittenInPlace[] =
    "the module was rewritten in place while it is loaded, which may already have "
    "damaged the loaded build: rename each new build into place instead";

// A catalog's entry whose file is no longer the one it described: it is described again, and
// nothing of the changed file is loaded by this request.
constexpr char kChangedSinceDescribed[] =
    "the file changed since the catalog described it: described again, acquire it again";
// What became of a probe's child that crashed, hung, ended or answered garbage, as one line:
// "hung: no answer within ...", or the reason alone where it starts with the verdict already
// ("crashed with SIGSEGV in tovInitialize").
inline std::string ProbeBroke(const std::string& strVerdict, const std::string& strReason)
{
    if (strReason.compare(0, strVerdict.size(), strVerdict) == 0)
        return strReason;
    return strReason.empty() ? strVerdict : strVerdict + ": " + strReason;
}
// A catalog's file that is no longer in its folder.
constexpr char kFileGone[] = "the file is no longer in the catalog's folder";

// "cannot make the private copy: WHY", for a watched file that could not be copied to load it.
inline std::string NoPrivateCopy(const std::string& strWhy)
{
    return "cannot make the private copy: " + strWhy;
}

// "the folder DIR cannot be entered: WHY", for a scan of a folder that is not there.
inline std::string FolderNotEntered(const std::string& strDirectory, const std::string& strWhy)
{
    return "the folder " + strDirectory + " cannot be entered: " + strWhy;
}

// The place rule on a folder that someone other than those trusted may change: strFolder is the
// folder the file lies in (bOwn) or one on the way down to it from the root.
inline std::string OpenFolder(const std::string& strFolder, bool bOwn)
{
    return bOwn ? "any local user may replace it: its folder " + strFolder +
                      " is writable by everyone and not sticky"
                : "any local user may replace its folder: " + strFolder +
                      ", a folder on its way, is writable by everyone and not sticky";
}
// The same in strict mode, where strOwner says who owns the folder and who else may write it
// (in a folder above, without the sticky bit).
inline std::string StrictFolder(const std::string& strFolder, bool bOwn, const std::string& strOwner)
{
    return bOwn ? "strict mode: its folder " + strFolder + " is " + strOwner +
                      ", not only by root or this process's user"
                : "strict mode: " + strFolder + ", a folder on its way, is " + strOwner +
                      ", not only by root or this process's user";
}
// A folder that the place rule cannot look at.
inline std::string StrictLink(const std::string& strLink, const std::string& strOwner)
{
    return "strict mode: " + strLink + ", a link on its way, is " + strOwner +
           ", not only by root or this process's user";
}
inline std::string FolderNotExamined(const std::string& strFolder, const char* pszWhy)
{
    return "its folder " + strFolder + " cannot be examined: " + pszWhy;
}

// "ENTRY threw TYPE: WHAT"; pszType and pszWhat may be empty.
inline std::string Threw(const char* pszEntry, const std::string& strType, const char* pszWhat)
{
    std::string strReason = std::string(pszEntry) + " threw";
    strReason += strType.empty() ? " an exception" : " " + strType;
    if (pszWhat != nullptr && *pszWhat != '\0')
        strReason += std::string(": ") + pszWhat;
    return strReason;
}

// ---- Signatures (what the signature rule says of a file) ---------------------------------

constexpr char kNotSigned[] = "not signed";
// Added to a file's reason when no key is trusted at all.
constexpr char kNoTrustedKeys[] = " (no key is trusted: name keys with SetTrustedKeys or TOV_TRUSTED_KEYS)";
// Added when some of the trusted key files could not be read.
inline std::string KeyProblems(const std::string& strProblems)
{
    return " (trusted keys that could not be read: " + strProblems + ")";
}
inline std::string SignedBy(const std::string& strSigner)
{
    return "signed by " + strSigner;
}
inline std::string UnknownKey(const std::string& strKeyId)
{
    return "signed by a key that is not trusted (sha256:" + strKeyId + ")";
}
inline std::string SignatureMismatch(const std::string& strSigner)
{
    return "the signature of " + strSigner +
           " does not match the file (changed after signing, or the signature of another file)";
}
inline std::string KeyExpired(const std::string& strSigner, const std::string& strDate)
{
    return "signed by " + strSigner + ", whose certificate expired on " + strDate;
}
inline std::string KeyNotYetValid(const std::string& strSigner, const std::string& strDate)
{
    return "signed by " + strSigner + ", whose certificate is valid only from " + strDate;
}
// The refusal of a file without a trusted signature where one is required.
inline std::string SignatureRequired(const std::string& strWhat)
{
    return "a trusted signature is required: " + strWhat;
}

} // namespace Reason
} // namespace TOV

#endif
