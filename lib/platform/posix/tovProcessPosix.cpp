// POSIX child processes of the platform layer: posix_spawn with one inherited pipe, poll and
// waitpid to watch them, a process group to end them. Linux's parent-death signal and process
// descriptors are the calls beyond POSIX, marked where they are used; glibc names the signals.
#include "../tovPlatformProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace TOV {
namespace Platform {

// The descriptor number the result channel has in every child.
constexpr int kChildChannel = 3;

struct ChildProcess {
    pid_t pid = -1;
    int fdRead = -1;    // -1 once the channel is closed
    int fdWrite = -1;   // the child's standard input
    int fdProcess = -1; // readable once the child has ended, where the system offers one
    bool bEnded = false;
    ChildEnd end;
};

namespace {

// "SIGSEGV", or "signal N" for a number the C library has no name for.
std::string SignalName(int iSignal)
{
    const char* pszAbbreviation = sigabbrev_np(iSignal);
    return pszAbbreviation != nullptr ? std::string("SIG") + pszAbbreviation : "signal " + std::to_string(iSignal);
}

void Close(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

ChildProcess* ChildStart(const std::string& strProgram, const std::vector<std::string>& vecArgs,
                         bool bKeepErrors, const ChildLimits& limits, std::string& strReason)
{
    (void)limits; // a POSIX helper contains its own children
    int fdsInput[2] = {-1, -1};
    if (pipe2(fdsInput, O_CLOEXEC) != 0) {
        strReason = std::string("cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // Close-on-exec on both ends: children that other threads start meanwhile must not keep
    // this child's channel open.
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        strReason = std::string("cannot make a pipe: ") + std::strerror(errno);
        Close(fdsInput[0]);
        Close(fdsInput[1]);
        return nullptr;
    }
    // dup2 onto the same number would keep close-on-exec set on some C libraries.
    if (fds[1] == kChildChannel) {
        const int fdMoved = fcntl(fds[1], F_DUPFD_CLOEXEC, kChildChannel + 1);
        close(fds[1]);
        fds[1] = fdMoved;
    }
    if (fds[1] < 0) {
        strReason = std::string("cannot make a pipe: ") + std::strerror(errno);
        Close(fds[0]);
        Close(fdsInput[0]);
        Close(fdsInput[1]);
        return nullptr;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    std::vector<std::string> vecArgv{strProgram};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    vecArgv.push_back(std::to_string(kChildChannel));
    std::vector<char*> vecPointers;
    for (std::string& str : vecArgv)
        vecPointers.push_back(&str[0]);
    vecPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fdsInput[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!bKeepErrors)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kChildChannel);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, the default action for every signal and none blocked, whatever
    // the host set up for itself.
    sigset_t setEmpty;
    sigset_t setAll;
    sigemptyset(&setEmpty);
    sigfillset(&setAll);
    posix_spawnattr_setsigmask(&attributes, &setEmpty);
    posix_spawnattr_setsigdefault(&attributes, &setAll);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int iError =
        posix_spawn(&pid, strProgram.c_str(), &actions, &attributes, vecPointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    Close(fds[1]);
    Close(fdsInput[0]);
    if (iError != 0) {
        strReason = "cannot start " + strProgram + ": " + std::strerror(iError);
        Close(fds[0]);
        Close(fdsInput[1]);
        return nullptr;
    }
    auto* pChild = new ChildProcess;
    pChild->pid = pid;
    pChild->fdRead = fds[0];
    pChild->fdWrite = fdsInput[1];
#if defined(__linux__) && defined(SYS_pidfd_open)
    // Linux only: a descriptor that poll sees become readable when the child ends, so that its
    // end is noticed at once even after its channel has closed.
    pChild->fdProcess = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pChild->fdProcess >= 0)
        fcntl(pChild->fdProcess, F_SETFD, FD_CLOEXEC);
#endif
    return pChild;
}

bool ChildWrite(ChildProcess* pChild, const std::string& strBytes)
{
    if (pChild->fdWrite < 0)
        return false;
    // A broken pipe is an error here, never a signal to the host (MSG_NOSIGNAL is for sockets).
    sigset_t setPipe;
    sigset_t setOld;
    sigemptyset(&setPipe);
    sigaddset(&setPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &setPipe, &setOld);
    const char* pBytes = strBytes.data();
    std::size_t uSize = strBytes.size();
    bool bWritten = true;
    while (uSize > 0) {
        const ssize_t nWritten = write(pChild->fdWrite, pBytes, uSize);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0) {
            bWritten = false;
            break;
        }
        pBytes += nWritten;
        uSize -= static_cast<std::size_t>(nWritten);
    }
    if (!bWritten) {
        // Takes back the signal this write raised, so that it never reaches the host.
        const timespec zero{0, 0};
        sigtimedwait(&setPipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &setOld, nullptr);
    return bWritten;
}

void ChildCloseInput(ChildProcess* pChild)
{
    Close(pChild->fdWrite);
}

int ChildRead(ChildProcess* pChild, std::string& strOut, std::size_t uMaxBytes)
{
    if (pChild->fdRead < 0)
        return -1;
    bool bRead = false;
    char aBuffer[16384];
    while (strOut.size() < uMaxBytes) {
        const std::size_t uWant = std::min(sizeof aBuffer, uMaxBytes - strOut.size());
        const ssize_t nRead = read(pChild->fdRead, aBuffer, uWant);
        if (nRead > 0) {
            strOut.append(aBuffer, static_cast<std::size_t>(nRead));
            bRead = true;
            continue;
        }
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        Close(pChild->fdRead); // the end of the channel, or an error that ends it
        return bRead ? 1 : -1;
    }
    return bRead ? 1 : 0;
}

bool ChildEnded(ChildProcess* pChild, ChildEnd& end)
{
    if (!pChild->bEnded) {
        int iStatus = 0;
        pid_t result;
        do
            result = waitpid(pChild->pid, &iStatus, WNOHANG);
        while (result < 0 && errno == EINTR);
        if (result == 0)
            return false;
        pChild->bEnded = true;
        if (result < 0) {
            // Someone else collected it (a host that reaps every child): its end is unknown.
            pChild->end.eHow = ChildEnd::kExited;
            pChild->end.llCode = -1;
        } else if (WIFSIGNALED(iStatus)) {
            const int iSignal = WTERMSIG(iStatus);
            pChild->end.eHow = ChildEnd::kSignal;
            pChild->end.llCode = iSignal;
            pChild->end.strName = SignalName(iSignal);
        } else {
            pChild->end.eHow = ChildEnd::kExited;
            pChild->end.llCode = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
        }
    }
    end = pChild->end;
    return true;
}

void ChildWaitAny(const std::vector<ChildProcess*>& vecChildren, int iMilliseconds)
{
    std::vector<pollfd> vecPoll;
    for (const ChildProcess* pChild : vecChildren) {
        if (pChild->fdRead >= 0)
            vecPoll.push_back(pollfd{pChild->fdRead, POLLIN, 0});
        if (pChild->fdProcess >= 0 && !pChild->bEnded)
            vecPoll.push_back(pollfd{pChild->fdProcess, POLLIN, 0});
        else if (pChild->fdRead < 0 && !pChild->bEnded)
            iMilliseconds = std::min(iMilliseconds, 1); // its end shows only when asked for
    }
    // Without a process descriptor, a child that keeps running after its channel closed (or
    // something it started that keeps the channel open) is seen only when the caller asks.
    poll(vecPoll.data(), static_cast<nfds_t>(vecPoll.size()), iMilliseconds);
}

void ChildKill(ChildProcess* pChild)
{
    // Not yet collected, so the group's number cannot have been given to another.
    if (!pChild->bEnded) {
        kill(-pChild->pid, SIGKILL);
        kill(pChild->pid, SIGKILL);
    }
}

void ChildRelease(ChildProcess* pChild)
{
    if (pChild == nullptr)
        return;
    ChildEnd end;
    if (!ChildEnded(pChild, end)) {
        ChildKill(pChild);
        int iStatus = 0;
        while (waitpid(pChild->pid, &iStatus, 0) < 0 && errno == EINTR) {
        }
    }
    Close(pChild->fdRead);
    Close(pChild->fdWrite);
    Close(pChild->fdProcess);
    delete pChild;
}

void* ResultChannelOpen(const std::string& strValue)
{
    char* pszEnd = nullptr;
    const long lFd = std::strtol(strValue.c_str(), &pszEnd, 10);
    if (strValue.empty() || *pszEnd != '\0' || lFd < 0 || lFd > INT_MAX ||
        fcntl(static_cast<int>(lFd), F_GETFD) < 0)
        return nullptr;
    // Nothing the child starts inherits it.
    fcntl(static_cast<int>(lFd), F_SETFD, FD_CLOEXEC);
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(lFd) + 1);
}

bool ResultChannelWrite(void* hChannel, const void* pData, std::size_t uSize)
{
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(hChannel) - 1);
    const char* pBytes = static_cast<const char*>(pData);
    while (uSize > 0) {
        const ssize_t nWritten = write(fd, pBytes, uSize);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return false;
        pBytes += nWritten;
        uSize -= static_cast<std::size_t>(nWritten);
    }
    return true;
}

void PrepareProbeProcess()
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(SIGPIPE, SIG_IGN);
#if defined(__linux__) && defined(SYS_close_range)
    // Linux only: whatever the host left open without close-on-exec is not the helper's.
    syscall(SYS_close_range, kChildChannel + 1, ~0U, 0);
#endif
#ifdef __linux__
    // Linux only: a child whose parent is gone (killed, crashed) ends too, instead of running
    // on in a loop nobody waits for.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        _exit(125);
#endif
}

unsigned ProcessorCount()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const unsigned uCount = std::thread::hardware_concurrency();
    return uCount > 0 ? uCount : 1;
}

std::string LibraryFolder()
{
    Dl_info info{};
    link_map* pMap = nullptr;
    std::string strFile;
    if (dladdr1(reinterpret_cast<void*>(&LibraryFolder), &info, reinterpret_cast<void**>(&pMap),
                RTLD_DL_LINKMAP) != 0 &&
        pMap != nullptr && pMap->l_name != nullptr && pMap->l_name[0] == '/') {
        strFile = pMap->l_name;
    } else {
        // The program itself: the loader knows it by no path of its own.
        char aPath[4096];
        const ssize_t nLength = readlink("/proc/self/exe", aPath, sizeof aPath - 1);
        if (nLength <= 0)
            return std::string();
        strFile.assign(aPath, static_cast<std::size_t>(nLength));
    }
    const std::size_t uSlash = strFile.rfind('/');
    return uSlash == std::string::npos ? std::string() : strFile.substr(0, uSlash == 0 ? 1 : uSlash);
}

std::string ProbeHelperIn(const std::string& strFolder)
{
    return strFolder + (strFolder.empty() || strFolder.back() != '/' ? "/" : "") + "tov/tovProbe";
}

} // namespace Platform
} // namespace TOV
