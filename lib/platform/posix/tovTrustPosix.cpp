// POSIX trust in a plug-in's place: whether someone other than those trusted could replace the
// file, from its owner and mode bits and those of its folder.
#include "../tovPlatform.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Whether the folder that holds pszPath may be changed only by those trusted; pSeen, when not
// null, is what the inspection saw of that folder through the descriptor it found the file in.
bool IsTrustedFolderOf(const char* pszPath, const struct stat* pSeen, bool bStrict, std::string& strReason)
{
    char szFolder[PATH_MAX];
    struct stat info {};
    if (!FolderOf(pszPath, szFolder)) {
        const std::string strPath = pszPath;
        strReason = "its folder " + strPath.substr(0, strPath.rfind('/')) +
                    " cannot be examined: " + std::strerror(ENAMETOOLONG);
        return false;
    }
    if (pSeen != nullptr) {
        info = *pSeen;
    } else if (stat(szFolder, &info) != 0) {
        strReason = "its folder " + std::string(szFolder) + " cannot be examined: " + std::strerror(errno);
        return false;
    }
    // A sticky folder (/tmp) lets only a file's owner rename or remove it.
    if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) {
        strReason = "any local user may replace it: its folder " + std::string(szFolder) +
                    " is writable by everyone and not sticky";
        return false;
    }
    if (bStrict && !StrictlyOwned(info.st_uid, info.st_mode)) {
        strReason = "strict mode: its folder " + std::string(szFolder) + " is " +
                    OwnerText(info.st_uid, info.st_mode) + ", not only by root or this process's user";
        return false;
    }
    return true;
}

} // namespace

bool IsTrustedPlace(const std::string& strPath, const ModuleInspection& inspected, bool bStrict,
                    std::string& strReason)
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
    // The folder that holds the name (stat follows links among the folders), and, when the name
    // itself is a symbolic link, the folder the file really lies in.
    struct stat folder {};
    folder.st_uid = static_cast<uid_t>(inspected.uFolderOwner);
    folder.st_mode = static_cast<mode_t>(inspected.uFolderAccess);
    if (!IsTrustedFolderOf(strPath.c_str(), inspected.bFolderSeen ? &folder : nullptr, bStrict, strReason))
        return false;
    char szResolved[PATH_MAX];
    if (inspected.bNamedByLink && realpath(strPath.c_str(), szResolved) != nullptr &&
        !IsTrustedFolderOf(szResolved, nullptr, bStrict, strReason))
        return false;
    return true;
}

} // namespace Platform
} // namespace TOV
