// POSIX state files of the platform layer: stat stamps, the XDG state folder, replacement by
// rename and flock for the read-modify-write of a file that several processes share. State files
// are opened without following links and used only when this user (or root) alone may write them.
#include "../tovPlatformProcess.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace TOV {
namespace Platform {

namespace {

// Why the state file open as fd at strPath must not be used, or empty: it is not a regular file,
// or another user than this process's or root owns it, or others may write it. A state file
// lies in a folder the user chose, maybe a shared one: what another user planted there must
// neither be written through nor be believed.
std::string StateFileProblem(int fd, const std::string& strPath)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return "cannot examine " + strPath + ": " + std::strerror(errno);
    if (!S_ISREG(info.st_mode))
        return strPath + " is not a regular file: it is not used";
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return strPath + " is owned by user " + std::to_string(info.st_uid) +
               ", not by this process's user or root: it is not used";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return strPath + " is writable by its group or others: it is not used";
    return std::string();
}

// Opens the state file strPath with iAccess (O_RDONLY or O_RDWR), never through a symbolic
// link, and makes it (mode 0600) when bCreate and it is missing; -1 with strReason, which is
// empty for a missing file that is not to be made. O_NONBLOCK and O_NOCTTY: a FIFO or device
// planted there is refused without waiting or taking the terminal.
int OpenStateFile(const std::string& strPath, int iAccess, std::string& strReason, bool bCreate = false)
{
    const int iFlags = iAccess | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    for (int iTry = 0; fd < 0 && iTry < 8; ++iTry) {
        fd = open(strPath.c_str(), iFlags);
        if (fd >= 0 || errno != ENOENT || !bCreate)
            break;
        // Made only when nothing lies there, so that no name planted meanwhile is used; when
        // another process made it first, it is opened as the one that exists.
        fd = open(strPath.c_str(), iFlags | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        if (errno == ENOENT && !bCreate)
            strReason.clear();
        else if (errno == ELOOP)
            strReason = strPath + " is a symbolic link: a state file is never opened through one";
        else
            strReason = "cannot open " + strPath + ": " + std::strerror(errno);
        return -1;
    }
    strReason = StateFileProblem(fd, strPath);
    if (!strReason.empty()) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the link pszName in the folder open as fdHolder may be followed to a state folder:
// only its owner may have put it there.
bool MayFollowLink(int fdHolder, const char* pszName)
{
    struct stat holder {};
    struct stat link {};
    if (fstat(fdHolder, &holder) != 0 || fstatat(fdHolder, pszName, &link, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const auto trusted = [](uid_t owner) { return owner == 0 || owner == geteuid(); };
    if ((holder.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return trusted(holder.st_uid);
    return (holder.st_mode & S_ISVTX) != 0 && trusted(link.st_uid);
}

} // namespace

bool MakeStateFolder(const std::string& strFolder, std::string& strReason)
{
#ifdef O_PATH
    constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    if (strFolder.empty() || strFolder[0] != '/') {
        strReason = "cannot make the folder " + strFolder + ": not an absolute path";
        return false;
    }
    // One part after the other from the root, each opened in the one before: what is checked
    // is what is entered.
    int fd = open("/", kFolderFlags);
    std::string strSoFar;
    for (std::size_t start = 1; fd >= 0 && start < strFolder.size();) {
        std::size_t end = strFolder.find('/', start);
        if (end == std::string::npos)
            end = strFolder.size();
        const std::string strName = strFolder.substr(start, end - start);
        start = end + 1;
        if (strName.empty() || strName == ".")
            continue;
        strSoFar += "/" + strName;
        int next = openat(fd, strName.c_str(), kFolderFlags | O_NOFOLLOW);
        if (next < 0 && errno == ENOENT) {
            // Another process may make it first; either way it is opened without following.
            if (mkdirat(fd, strName.c_str(), 0700) != 0 && errno != EEXIST) {
                strReason = "cannot make the folder " + strSoFar + ": " + std::strerror(errno);
                close(fd);
                return false;
            }
            next = openat(fd, strName.c_str(), kFolderFlags | O_NOFOLLOW);
        }
        struct stat info {};
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR) &&
            fstatat(fd, strName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
            if (!MayFollowLink(fd, strName.c_str())) {
                strReason = strSoFar + " is a symbolic link that another user may have put there: a state "
                                       "folder is never reached through one";
                close(fd);
                return false;
            }
            next = openat(fd, strName.c_str(), kFolderFlags);
        }
        if (next < 0) {
            strReason = "cannot make the folder " + strSoFar + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        close(fd);
        fd = next;
    }
    if (fd < 0) {
        strReason = "cannot make the folder " + strFolder + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

// Makes the path absolute against the current directory and folds "." and ".." by text alone: with
// /work current, "x/../y" gives "/work/y". The file need not exist and links are not resolved. If
// the current directory cannot be determined, the input comes back unchanged.
std::string AbsoluteFile(const std::string& strPath)
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(strPath, error);
    return error ? strPath : path.lexically_normal().string();
}

std::string UserStateFolder()
{
    const char* pszState = std::getenv("XDG_STATE_HOME");
    // The XDG rules: a relative value is invalid and ignored.
    if (pszState != nullptr && pszState[0] == '/')
        return pszState;
    // An unset or relative HOME falls back to the home directory in the user database; if that is
    // not absolute either, the result is empty, so callers must check for it.
    const char* pszHome = std::getenv("HOME");
    if (pszHome == nullptr || pszHome[0] != '/') {
        const passwd* pUser = getpwuid(getuid());
        pszHome = pUser != nullptr ? pUser->pw_dir : nullptr;
    }
    if (pszHome == nullptr || pszHome[0] != '/')
        return std::string();
    return std::string(pszHome) + "/.local/state";
}

bool ReadSmallFile(const std::string& strPath, std::string& strContents, std::size_t uMaxBytes,
                   std::string& strReason)
{
    strContents.clear();
    strReason.clear();
    const int fd = OpenStateFile(strPath, O_RDONLY, strReason);
    if (fd < 0)
        return false;
    char aBuffer[16384];
    while (strContents.size() < uMaxBytes) {
        const ssize_t nRead = read(fd, aBuffer, std::min(sizeof aBuffer, uMaxBytes - strContents.size()));
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            break;
        strContents.append(aBuffer, static_cast<std::size_t>(nRead));
    }
    close(fd);
    return true;
}

bool ReplaceSmallFile(const std::string& strPath, const std::string& strContents, std::string& strReason)
{
    static std::atomic<unsigned> s_uCounter{0};
    const std::string strTemporary =
        strPath + ".new-" + std::to_string(getpid()) + "-" + std::to_string(s_uCounter++);
    // O_EXCL: a name planted beside, a link included, makes this fail rather than be written
    // through; the rename then replaces the name strPath itself, never what a link there names.
    const int fd = open(strTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        strReason = "cannot write " + strTemporary + ": " + std::strerror(errno);
        return false;
    }
    const char* pBytes = strContents.data();
    std::size_t uLeft = strContents.size();
    while (uLeft > 0) {
        const ssize_t nWritten = write(fd, pBytes, uLeft);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0) {
            strReason = "cannot write " + strTemporary + ": " + std::strerror(errno);
            close(fd);
            unlink(strTemporary.c_str());
            return false;
        }
        pBytes += nWritten;
        uLeft -= static_cast<std::size_t>(nWritten);
    }
    // No fsync: the file guards against the process dying, not the system, and the kernel
    // keeps what a dead process wrote.
    if (close(fd) != 0 || rename(strTemporary.c_str(), strPath.c_str()) != 0) {
        strReason = "cannot replace " + strPath + ": " + std::strerror(errno);
        unlink(strTemporary.c_str());
        return false;
    }
    return true;
}

void* LockSharedFile(const std::string& strPath, std::string& strReason)
{
    const int fd = OpenStateFile(strPath, O_RDWR, strReason, true);
    if (fd < 0)
        return nullptr;
    int iResult;
    do
        iResult = flock(fd, LOCK_EX);
    while (iResult != 0 && errno == EINTR);
    if (iResult != 0) {
        strReason = "cannot lock " + strPath + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1);
}

void UnlockSharedFile(void* hLock)
{
    if (hLock != nullptr)
        close(static_cast<int>(reinterpret_cast<std::intptr_t>(hLock) - 1)); // releases the lock
}

std::int64_t CurrentProcessId()
{
    return static_cast<std::int64_t>(getpid());
}

bool ProcessIsRunning(std::int64_t llProcessId)
{
    // Zero and negative numbers would make kill address process groups.
    if (llProcessId <= 0)
        return false;
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to someone
    // else.
    return kill(static_cast<pid_t>(llProcessId), 0) == 0 || errno == EPERM;
}

} // namespace Platform
} // namespace TOV
