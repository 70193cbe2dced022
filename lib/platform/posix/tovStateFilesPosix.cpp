// POSIX state files of the platform layer: stat stamps, the XDG state folder, replacement by
// rename and flock for the read-modify-write of a file that several processes share.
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

// False means only that the file could not be opened. An empty file gives true with empty
// contents, and a longer one is cut at uMaxBytes without notice.
bool ReadSmallFile(const std::string& strPath, std::string& strContents, std::size_t uMaxBytes)
{
    strContents.clear();
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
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

// Writes a sibling file and renames it over the target, so a reader sees either the old contents
// or the new, never a part. The sibling shares the target's folder because rename cannot cross
// file systems.
bool ReplaceSmallFile(const std::string& strPath, const std::string& strContents, std::string& strReason)
{
    static std::atomic<unsigned> s_uCounter{0};
    // Process id and counter keep concurrent writers apart: the first call in process 412 uses
    // ".new-412-0", the next ".new-412-1".
    const std::string strTemporary =
        strPath + ".new-" + std::to_string(getpid()) + "-" + std::to_string(s_uCounter++);
    const int fd = open(strTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
            // Built before close and unlink, which may overwrite errno.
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

// Blocks until the exclusive lock is free. The lock belongs to the opened file, not the path, so
// one taken on a file that ReplaceSmallFile then replaces would not hold off openers of the new
// file.
void* LockSharedFile(const std::string& strPath, std::string& strReason)
{
    const int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        strReason = "cannot open " + strPath + ": " + std::strerror(errno);
        return nullptr;
    }
    int iResult;
    do
        iResult = flock(fd, LOCK_EX);
    while (iResult != 0 && errno == EINTR);
    if (iResult != 0) {
        strReason = "cannot lock " + strPath + ": " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    // Shifted by one so that descriptor 0 does not look like failure; UnlockSharedFile subtracts
    // it again.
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
