// POSIX trust in a plug-in's place: whether someone other than those trusted could replace the
// file, from its owner and mode bits and those of its folder.
#include "../tovPlatform.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tovOpenFilePosix.h"

namespace TOV {
namespace Platform {

namespace {

std::string FolderOf(const std::string& strPath)
{
    const std::string::size_type nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

// sudo's rule for what it loads: owned by root or by this process's user, writable by nobody else.
bool StrictlyOwned(const struct stat& info)
{
    return (info.st_uid == 0 || info.st_uid == geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string OwnerText(const struct stat& info)
{
    return "owned by user " + std::to_string(info.st_uid) +
           ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ? " and writable by its group or others" : "");
}

bool IsTrustedFolder(const std::string& strFolder, bool bStrict, std::string& strReason)
{
    struct stat info {};
    if (stat(strFolder.c_str(), &info) != 0) {
        strReason = "its folder " + strFolder + " cannot be examined: " + std::strerror(errno);
        return false;
    }
    // A sticky folder (/tmp) lets only a file's owner rename or remove it.
    if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0) {
        strReason = "any local user may replace it: its folder " + strFolder +
                    " is writable by everyone and not sticky";
        return false;
    }
    if (bStrict && !StrictlyOwned(info)) {
        strReason = "strict mode: its folder " + strFolder + " is " + OwnerText(info) +
                    ", not only by root or this process's user";
        return false;
    }
    return true;
}

} // namespace

bool IsTrustedPlace(const std::string& strPath, const ModuleInspection& inspected, bool bStrict,
                    std::string& strReason)
{
    // The file: the one inspected, through its descriptor, never a new look at the name.
    struct stat info {};
    const int fd = HeldDescriptor(inspected.pOpenFile);
    if (fd < 0 || fstat(fd, &info) != 0) {
        strReason = "the inspected file is no longer open";
        return false;
    }
    if ((info.st_mode & S_IWOTH) != 0) {
        strReason = "any local user may replace it: the file is writable by everyone";
        return false;
    }
    if (bStrict && !StrictlyOwned(info)) {
        strReason =
            "strict mode: the file is " + OwnerText(info) + ", not only by root or this process's user";
        return false;
    }
    // The folder that holds the name (stat follows links among the folders), and, when the name
    // itself is a symbolic link, the folder the file really lies in.
    const std::string strFolder = FolderOf(strPath);
    if (!IsTrustedFolder(strFolder, bStrict, strReason))
        return false;
    struct stat link {};
    char szResolved[PATH_MAX];
    if (lstat(strPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
        realpath(strPath.c_str(), szResolved) != nullptr &&
        !IsTrustedFolder(FolderOf(szResolved), bStrict, strReason))
        return false;
    return true;
}

} // namespace Platform
} // namespace TOV
