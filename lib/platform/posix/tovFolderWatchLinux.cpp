// Folder watching on Linux: inotify for the names, an eventfd to wake the waiting thread, and
// file copies through one descriptor. Linux only (inotify, eventfd, copy_file_range); another
// POSIX system would put its own file beside this one (kqueue on the BSDs and macOS).
#include "../tovFolderWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../../tovWildcard.h"

namespace TOV {
namespace Platform {

namespace {

struct tvsLinuxWatch {
    int fdNotify = -1;
    int fdWake = -1;
    bool bGone = false;
};

// What a rebuild does to a folder: create, write and close a file, rename one in or out, delete
// one, change its mode; and the folder itself going away.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                     IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

void Translate(const inotify_event& event, std::vector<FolderEvent>& vecEvents, bool& bGone)
{
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        vecEvents.push_back(FolderEvent{kEventsLost, std::string()});
        return;
    }
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
        if (!bGone)
            vecEvents.push_back(FolderEvent{kFolderGone, std::string()});
        bGone = true;
        return;
    }
    if (event.len == 0 || (event.mask & IN_ISDIR) != 0)
        return;
    std::string strName(event.name); // padded with zero bytes up to len
    if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0)
        vecEvents.push_back(FolderEvent{kNameRemoved, std::move(strName)});
    else if ((event.mask & IN_MOVED_TO) != 0)
        vecEvents.push_back(FolderEvent{kNameRenamedIn, std::move(strName)});
    else if ((event.mask & IN_CLOSE_WRITE) != 0)
        vecEvents.push_back(FolderEvent{kNameWritten, std::move(strName)});
    else if ((event.mask & IN_MODIFY) != 0)
        vecEvents.push_back(FolderEvent{kNameWriting, std::move(strName)});
    else
        vecEvents.push_back(FolderEvent{kNameAppeared, std::move(strName)});
}

} // namespace

void* FolderWatchOpen(const std::string& strDirectory, std::string& strReason)
{
    auto* pWatch = new tvsLinuxWatch;
    pWatch->fdNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    pWatch->fdWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (pWatch->fdNotify < 0 || pWatch->fdWake < 0 ||
        inotify_add_watch(pWatch->fdNotify, strDirectory.c_str(), kWatchMask) < 0) {
        strReason = std::strerror(errno);
        FolderWatchClose(pWatch);
        return nullptr;
    }
    return pWatch;
}

bool FolderWatchWait(void* hWatch, long long llMicroseconds, std::vector<FolderEvent>& vecEvents,
                     std::string& strReason)
{
    auto* pWatch = static_cast<tvsLinuxWatch*>(hWatch);
    pollfd aWait[2] = {{pWatch->fdNotify, POLLIN, 0}, {pWatch->fdWake, POLLIN, 0}};
    // ppoll, not poll: the settle time ends to the microsecond, not at the next millisecond.
    const timespec timeout{static_cast<time_t>(llMicroseconds / 1000000),
                           static_cast<long>(llMicroseconds % 1000000) * 1000};
    const int iReady = ppoll(aWait, 2, llMicroseconds < 0 ? nullptr : &timeout, nullptr);
    if (iReady < 0 && errno != EINTR) {
        strReason = std::strerror(errno);
        return false;
    }
    if (iReady <= 0)
        return true;
    if ((aWait[1].revents & POLLIN) != 0) {
        std::uint64_t uCount = 0;
        if (read(pWatch->fdWake, &uCount, sizeof uCount) < 0 && errno != EAGAIN) {
            strReason = std::strerror(errno);
            return false;
        }
    }
    // Room for many events at once; every event is aligned for the struct that heads it.
    alignas(inotify_event) char aBuffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(pWatch->fdNotify, aBuffer, sizeof aBuffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return true;
        if (got <= 0) {
            strReason = got < 0 ? std::strerror(errno) : "the notifications ended";
            return false;
        }
        for (ssize_t offset = 0; offset < got;) {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(aBuffer + offset);
            Translate(*pEvent, vecEvents, pWatch->bGone);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
    }
}

void FolderWatchWake(void* hWatch)
{
    const std::uint64_t uOne = 1;
    // A full counter means a wake is pending already.
    if (write(static_cast<tvsLinuxWatch*>(hWatch)->fdWake, &uOne, sizeof uOne) < 0) {
    }
}

void FolderWatchClose(void* hWatch)
{
    auto* pWatch = static_cast<tvsLinuxWatch*>(hWatch);
    if (pWatch->fdNotify >= 0)
        close(pWatch->fdNotify);
    if (pWatch->fdWake >= 0)
        close(pWatch->fdWake);
    delete pWatch;
}

bool NameMatchesPattern(const std::string& strName, const std::string& strPattern)
{
    // As the folder's listing matches (ListMatchingNames): the library's own matcher.
    return MatchesWildcard(strName, strPattern);
}

bool FolderWatchTellsClose()
{
    return true;
}

bool FileOpenForWriting(const std::string&)
{
    return false;
}

namespace {

FileStamp StampOf(const struct stat& info)
{
    FileStamp stamp;
    stamp.bPresent = true;
    stamp.uMode = static_cast<std::uint32_t>(info.st_mode);
    if (!S_ISREG(info.st_mode))
        return stamp;
    stamp.bExists = true;
    stamp.uVolume = static_cast<std::uint64_t>(info.st_dev);
    stamp.uFileIndex = static_cast<std::uint64_t>(info.st_ino);
    stamp.uSize = static_cast<std::uint64_t>(info.st_size);
    stamp.lModifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.uMode = static_cast<std::uint32_t>(info.st_mode);
    return stamp;
}

FileStamp StampOpenFile(int fd)
{
    struct stat info {};
    return fstat(fd, &info) == 0 ? StampOf(info) : FileStamp();
}

// Every byte of fdSource into fdTarget: in the kernel where it can, through a buffer where not.
bool CopyBytes(int fdSource, int fdTarget, std::uint64_t uSize)
{
    std::uint64_t uDone = 0;
    bool bKernel = true;
    char aBuffer[64 * 1024];
    while (uDone < uSize) {
        ssize_t got = -1;
        if (bKernel) {
            got = copy_file_range(fdSource, nullptr, fdTarget, nullptr,
                                  static_cast<std::size_t>(uSize - uDone), 0);
            if (got < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                bKernel = false;
                continue;
            }
        } else {
            got = read(fdSource, aBuffer, sizeof aBuffer);
            for (ssize_t written = 0; got > 0 && written < got;) {
                const ssize_t put =
                    write(fdTarget, aBuffer + written, static_cast<std::size_t>(got - written));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    return false;
                written += put;
            }
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false; // an error, or the file became shorter while it was read
        uDone += static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace

FileStamp StampHeldFile(std::intptr_t hFile)
{
    return StampOpenFile(static_cast<int>(hFile));
}

FileStamp StampFile(const std::string& strPath)
{
    struct stat info {};
    if (stat(strPath.c_str(), &info) == 0)
        return StampOf(info);
    // A link that leads nowhere or round in a loop is there all the same, and refused.
    FileStamp stamp;
    if (lstat(strPath.c_str(), &info) == 0) {
        stamp.bPresent = true;
        stamp.uMode = static_cast<std::uint32_t>(info.st_mode);
    }
    return stamp;
}

eCopyResult CopyStableFile(const std::string& strSource, const FileStamp& expected,
                           const std::string& strTarget, std::string& strReason)
{
    const int fdSource = open(strSource.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fdSource < 0) {
        strReason = std::strerror(errno);
        return errno == ENOENT ? kCopyChanged : kCopyFailed;
    }
    if (StampOpenFile(fdSource) != expected) {
        close(fdSource);
        return kCopyChanged;
    }
    const int fdTarget = open(strTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fdTarget < 0) {
        strReason = "cannot write the private copy: " + std::string(std::strerror(errno));
        close(fdSource);
        return kCopyFailed;
    }
    const bool bCopied = CopyBytes(fdSource, fdTarget, expected.uSize);
    const int iCopyError = errno;
    const bool bClosed = close(fdTarget) == 0;
    // Written meanwhile: the copy may hold parts of two builds.
    const bool bUnchanged = StampOpenFile(fdSource) == expected;
    close(fdSource);
    if (bCopied && bClosed && bUnchanged)
        return kCopied;
    unlink(strTarget.c_str());
    if (!bUnchanged)
        return kCopyChanged;
    strReason = "cannot write the private copy: " + std::string(std::strerror(bCopied ? errno : iCopyError));
    return kCopyFailed;
}

std::string MakePrivateFolder(std::string& strReason)
{
    const char* pszTemp = std::getenv("TMPDIR");
    std::string strTemplate =
        std::string(pszTemp != nullptr && *pszTemp != '\0' ? pszTemp : "/tmp") + "/tov-watch-XXXXXX";
    // mkdtemp makes the folder with mode 0700: only this user may enter it.
    if (mkdtemp(&strTemplate[0]) == nullptr) {
        strReason = std::strerror(errno);
        return std::string();
    }
    return strTemplate;
}

} // namespace Platform
} // namespace TOV
