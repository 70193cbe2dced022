// POSIX trust in a plug-in's place: whether someone other than those trusted could replace the
// file, from its owner and mode bits and those of every folder from the root down to it.
#include "../tovPlatform.h"
#include "tovLoadReasons.h"
#include "tovOpenFilePosix.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace TOV {
namespace Platform {

namespace {

// The folder that holds pszPath, in szFolder (on the stack: a scan asks this of every file
// between two loads); false when it is longer than any path the system accepts.
bool FolderOf(const char* pszPath, char (&szFolder)[PATH_MAX])
{
    const char* const pszSlash = std::strrchr(pszPath, '/');
    const char* pszFolder = pszPath;
    std::size_t length = 0;
    if (pszSlash == nullptr) {
        pszFolder = ".";
        length = 1;
    } else {
        length = pszSlash == pszPath ? 1 : static_cast<std::size_t>(pszSlash - pszPath);
    }
    if (length >= sizeof szFolder)
        return false;
    std::memcpy(szFolder, pszFolder, length);
    szFolder[length] = '\0';
    return true;
}

// sudo's rule for what it loads: owned by root or by this process's user, writable by nobody else.
bool StrictlyOwned(uid_t owner, mode_t mode)
{
    return (owner == 0 || owner == geteuid()) && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string OwnerText(uid_t owner, mode_t mode)
{
    return "owned by user " + std::to_string(owner) +
           ((mode & (S_IWGRP | S_IWOTH)) != 0 ? " and writable by its group or others" : "");
}

// The place rule on one folder, as info shows it: bOwn, the folder the file lies in, else one
// on the way to it. Strict mode lets a folder above be writable by others when it is sticky
// (/tmp): there only the owner of a name may rename or remove it.
bool IsTrustedFolder(const std::string& strFolder, const struct stat& info, bool bOwn, bool bStrict,
                     std::string& strReason)
{
    const mode_t mode = info.st_mode;
    const bool bSticky = (mode & S_ISVTX) != 0;
    if ((mode & S_IWOTH) != 0 && !bSticky) {
        strReason = Reason::OpenFolder(strFolder, bOwn);
        return false;
    }
    const mode_t counted = bOwn || !bSticky ? mode : mode & ~(S_IWGRP | S_IWOTH);
    if (bStrict && !StrictlyOwned(info.st_uid, counted)) {
        strReason = Reason::StrictFolder(strFolder, bOwn, OwnerText(info.st_uid, counted));
        return false;
    }
    return true;
}

// The place rule on every folder from the root down to strResolved (absolute, without links or
// "." and ".." parts), as lstat sees them; bOwn: strResolved is the folder the file lies in,
// else one on its way. pLast, when not null, is what the inspection saw of strResolved itself
// through the descriptor it found the file in: the folder at that name must still be that one.
bool IsTrustedWay(const std::string& strResolved, const struct stat* pLast, bool bStrict,
                  std::string& strReason, bool bOwn = true)
{
    std::size_t cut = 1; // "/" first
    for (;;) {
        const bool bLast = cut >= strResolved.size();
        const std::string strFolder = strResolved.substr(0, cut);
        struct stat info {};
        if (lstat(strFolder.c_str(), &info) != 0) {
            strReason = Reason::FolderNotExamined(strFolder, std::strerror(errno));
            return false;
        }
        if (!S_ISDIR(info.st_mode)) {
            // Resolved a moment ago: a link now, so the way changed while it was walked.
            strReason = Reason::FolderNotExamined(strFolder, std::strerror(ENOTDIR));
            return false;
        }
        if (bLast && pLast != nullptr) {
            // Another folder than the one held since the resolving: the verdict would be on
            // the way to the wrong folder.
            if (info.st_dev != pLast->st_dev || info.st_ino != pLast->st_ino) {
                strReason = Reason::FolderNotExamined(strFolder, "another folder took its place");
                return false;
            }
            info = *pLast;
        }
        if (!IsTrustedFolder(strFolder, info, bLast && bOwn, bStrict, strReason))
            return false;
        if (bLast)
            return true;
        const std::size_t next = strResolved.find('/', cut + 1);
        cut = next == std::string::npos ? strResolved.size() : next;
    }
}

// The folders that hold the links on the way to the folder pszFolder as it is named: whoever
// may change one of them may point its link anywhere, to a folder that is itself above
// reproach. Each is judged with the way to it, resolved; a way without links costs one lstat
// per part.
bool LinkHoldersTrusted(const char* pszFolder, bool bStrict, std::string& strReason)
{
    std::string strNamed = pszFolder;
    if (strNamed.empty() || strNamed[0] != '/') {
        char szCurrent[PATH_MAX];
        if (getcwd(szCurrent, sizeof szCurrent) == nullptr) {
            strReason = Reason::FolderNotExamined(strNamed, std::strerror(errno));
            return false;
        }
        strNamed = std::string(szCurrent) + "/" + strNamed;
    }
    for (std::size_t cut = strNamed.find('/', 1); cut != 0;) {
        const std::size_t end = cut == std::string::npos ? strNamed.size() : cut;
        const std::string strPart = strNamed.substr(0, end);
        struct stat info {};
        if (lstat(strPart.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            char szHolder[PATH_MAX];
            const std::string strHolder = strNamed.substr(0, std::max<std::size_t>(strPart.rfind('/'), 1));
            if (realpath(strHolder.c_str(), szHolder) == nullptr) {
                strReason = Reason::FolderNotExamined(strHolder, std::strerror(errno));
                return false;
            }
            if (!IsTrustedWay(szHolder, nullptr, bStrict, strReason, false))
                return false;
        }
        // What lstat cannot see is left to the walk of the resolved way, which names it.
        cut = end == strNamed.size() ? 0 : strNamed.find('/', end + 1);
    }
    return true;
}

// The same for the folder that holds pszPath, resolved first (realpath follows every link),
// and for the folders that hold the links on its way as named.
bool IsTrustedWayTo(const char* pszPath, const struct stat* pLast, bool bStrict, std::string& strReason)
{
    char szFolder[PATH_MAX];
    char szResolved[PATH_MAX];
    if (!FolderOf(pszPath, szFolder)) {
        const std::string strPath = pszPath;
        strReason =
            Reason::FolderNotExamined(strPath.substr(0, strPath.rfind('/')), std::strerror(ENAMETOOLONG));
        return false;
    }
    if (realpath(szFolder, szResolved) == nullptr) {
        strReason = Reason::FolderNotExamined(szFolder, std::strerror(errno));
        return false;
    }
    return IsTrustedWay(szResolved, pLast, bStrict, strReason) &&
           LinkHoldersTrusted(szFolder, bStrict, strReason);
}

// Where the inspected file really lies, in szResolved: the path the system gives for the open
// descriptor itself (Linux's /proc/self/fd: one call, and the very file inspected), else the
// name resolved by realpath. false when neither answers.
bool RealPathOfInspected(const std::string& strPath, const ModuleInspection& inspected, char (&szResolved)[PATH_MAX])
{
    const int fd = HeldDescriptor(inspected.OpenFile);
    char szLink[32];
    if (fd >= 0 && std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd) > 0) {
        const ssize_t length = readlink(szLink, szResolved, sizeof szResolved - 1);
        if (length > 0 && szResolved[0] == '/') {
            szResolved[length] = '\0';
            return true;
        }
    }
    return realpath(strPath.c_str(), szResolved) != nullptr;
}

// The place rule on the folders down to the one a file named by a link lies in (szResolved,
// the file's real path); with pWindow, the verdict on the scan's last such folder is kept.
bool IsTrustedLinkedFolder(const char* pszResolved, bool bStrict, std::string& strReason, InspectionWindow* pWindow)
{
    const char* const pszSlash = std::strrchr(pszResolved, '/');
    const std::size_t length = pszSlash == nullptr || pszSlash == pszResolved ? 1 : static_cast<std::size_t>(pszSlash - pszResolved);
    if (pWindow == nullptr)
        return IsTrustedWay(std::string(pszResolved, length), nullptr, bStrict, strReason);
    InspectionWindow::tvsLinkedFolder& linked = pWindow->aLinkedFolder[bStrict ? 1 : 0];
    if (linked.strFolder.size() != length || linked.strFolder.compare(0, length, pszResolved, length) != 0) {
        linked.strFolder.assign(pszResolved, length);
        linked.strReason.clear();
        linked.bTrusted = IsTrustedWay(linked.strFolder, nullptr, bStrict, linked.strReason);
    }
    if (!linked.bTrusted)
        strReason = linked.strReason;
    return linked.bTrusted;
}

} // namespace

bool AreTrustedLinkHolders(const std::string& strFolder, bool bStrict, std::string& strReason)
{
    return LinkHoldersTrusted(strFolder.c_str(), bStrict, strReason);
}

bool IsTrustedPlace(const std::string& strPath, const ModuleInspection& inspected, bool bStrict,
                    std::string& strReason, InspectionWindow* pWindow)
{
    // The file: the one inspected, as the inspection saw it through its descriptor, never a new
    // look at the name.
    if (!inspected.OpenFile) {
        strReason = "the inspected file is no longer open";
        return false;
    }
    const auto owner = static_cast<uid_t>(inspected.uOwner);
    const auto mode = static_cast<mode_t>(inspected.uAccess);
    if ((mode & S_IWOTH) != 0) {
        strReason = "any local user may replace it: the file is writable by everyone";
        return false;
    }
    if (bStrict && !StrictlyOwned(owner, mode)) {
        strReason = "strict mode: the file is " + OwnerText(owner, mode) +
                    ", not only by root or this process's user";
        return false;
    }
    // The folders down to the one that holds the name: for a file of the scan's folder the
    // verdict of the first file, for the others a walk of their own.
    struct stat folder {};
    folder.st_uid = static_cast<uid_t>(inspected.uFolderOwner);
    folder.st_mode = static_cast<mode_t>(inspected.uFolderAccess);
    folder.st_dev = static_cast<dev_t>(inspected.uFolderVolume);
    folder.st_ino = static_cast<ino_t>(inspected.uFolderIndex);
    const struct stat* const pSeen = inspected.bFolderSeen ? &folder : nullptr;
    if (inspected.bFolderSeen && pWindow != nullptr) {
        InspectionWindow::tvsFolderChain& chain = pWindow->aFolderChain[bStrict ? 1 : 0];
        if (!chain.bWalked) {
            chain.bTrusted = IsTrustedWayTo(strPath.c_str(), pSeen, bStrict, chain.strReason);
            chain.bWalked = true;
        }
        if (!chain.bTrusted) {
            strReason = chain.strReason;
            return false;
        }
    } else if (!IsTrustedWayTo(strPath.c_str(), pSeen, bStrict, strReason)) {
        return false;
    }
    // When the name itself is a symbolic link, the folders down to where the file really lies.
    char szResolved[PATH_MAX];
    if (inspected.bNamedByLink && RealPathOfInspected(strPath, inspected, szResolved) &&
        !IsTrustedLinkedFolder(szResolved, bStrict, strReason, pWindow))
        return false;
    return true;
}

} // namespace Platform
} // namespace TOV
