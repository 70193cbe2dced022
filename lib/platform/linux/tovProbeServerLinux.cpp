// The probe helper's service on Linux: it becomes a child subreaper, prepares the sandbox once,
// and checks each requested file in a child of its own (fork, limits, sandbox, module), relays
// that child's answer, and ends every process the child left, whatever its group or session,
// before it reports how the child ended. Linux calls: prctl, pidfd_open, /proc.
#include "../tovProbeHelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "tovProbeSandbox.h"

namespace TOV {
namespace Platform {

namespace {

int g_fdAnswer = -1; // in a file's child: the write end of its answer pipe
// The step a file's child has reached: memory it shares with the helper, read once the child
// has ended, so that a step costs no write and wakes nobody.
constexpr std::size_t kStepBytes = 64;
char* g_pStep = nullptr;

bool WriteAll(int fd, const char* pBytes, std::size_t uSize)
{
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

bool WriteText(int fd, const std::string& str)
{
    return WriteAll(fd, str.data(), str.size());
}

// The parent's number of every process in /proc.
std::vector<std::pair<pid_t, pid_t>> ProcessParents()
{
    std::vector<std::pair<pid_t, pid_t>> vecParents;
    DIR* pDir = opendir("/proc");
    if (pDir == nullptr)
        return vecParents;
    while (const dirent* pEntry = readdir(pDir)) {
        char* pszEnd = nullptr;
        const long lPid = std::strtol(pEntry->d_name, &pszEnd, 10);
        if (*pszEnd != '\0' || lPid <= 0)
            continue;
        char aPath[64];
        std::snprintf(aPath, sizeof aPath, "/proc/%ld/stat", lPid);
        const int fd = open(aPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char aStat[512];
        const ssize_t nRead = read(fd, aStat, sizeof aStat - 1);
        close(fd);
        if (nRead <= 0)
            continue;
        aStat[nRead] = '\0';
        // "pid (name) state ppid ...": the name may hold anything, so look after its last ")".
        const char* pszAfter = std::strrchr(aStat, ')');
        long lParent = 0;
        char cState = 0;
        if (pszAfter != nullptr && std::sscanf(pszAfter + 1, " %c %ld", &cState, &lParent) == 2)
            vecParents.emplace_back(static_cast<pid_t>(lPid), static_cast<pid_t>(lParent));
    }
    closedir(pDir);
    return vecParents;
}

// Ends every descendant of this process: they are all what a file's child left, since the
// child itself has been collected. Orphans come to this process (a subreaper); those whose
// parent still lives are found through /proc. Returns how many were ended.
std::int64_t EndDescendants()
{
    std::set<pid_t> setEnded;
    for (int iRound = 0; iRound < 100000; ++iRound) {
        int iStatus = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &iStatus, WNOHANG)) > 0) {
        }
        if (pid < 0 && errno == ECHILD)
            break; // no child left, so no descendant either
        const pid_t pidSelf = getpid();
        std::set<pid_t> setMine{pidSelf};
        const std::vector<std::pair<pid_t, pid_t>> vecParents = ProcessParents();
        // Parents may come after their children in /proc: repeat until nothing is added.
        for (bool bAdded = true; bAdded;) {
            bAdded = false;
            for (const auto& entry : vecParents) {
                if (setMine.count(entry.second) != 0 && setMine.insert(entry.first).second)
                    bAdded = true;
            }
        }
        setMine.erase(pidSelf);
        for (const pid_t pidDescendant : setMine) {
            kill(pidDescendant, SIGKILL);
            setEnded.insert(pidDescendant);
        }
        // Waits for one of them, then looks again: what they started comes to this process.
        if (waitpid(-1, &iStatus, 0) < 0 && errno == ECHILD)
            break;
    }
    return static_cast<std::int64_t>(setEnded.size());
}

std::int64_t AddressSpaceNow()
{
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char aText[128] = {};
    const ssize_t nRead = read(fd, aText, sizeof aText - 1);
    close(fd);
    return nRead > 0 ? std::atoll(aText) * sysconf(_SC_PAGESIZE) : 0;
}

// The processes of this user now (the process limit counts them all).
std::int64_t UserProcesses()
{
    std::int64_t llCount = 0;
    DIR* pDir = opendir("/proc");
    if (pDir == nullptr)
        return 0;
    const uid_t uid = getuid();
    while (const dirent* pEntry = readdir(pDir)) {
        struct stat info {};
        if (pEntry->d_name[0] >= '1' && pEntry->d_name[0] <= '9' && fstatat(dirfd(pDir), pEntry->d_name, &info, 0) == 0 &&
            info.st_uid == uid)
            ++llCount;
    }
    closedir(pDir);
    return llCount;
}

void SetLimit(int iResource, rlim_t uSoft, rlim_t uHard)
{
    const rlimit limit{uSoft, uHard};
    setrlimit(iResource, &limit);
}

// What the service works with.
struct tvsService {
    int fdChannel = -1;
    int fdNull = -1;
    Probe::tvsSettings settings;
    bool bSandbox = false;
    pid_t pidHelper = -1;
    tvfProbeOne pfnProbe = nullptr;
};

// In the new child: its limits, its sandbox, the module. Never returns.
[[noreturn]] void RunChild(const tvsService& service, int fdAnswer, const std::string& strFile)
{
    setpgid(0, 0);
    // A child whose helper is gone (killed from outside) ends too; the parent-death signal is
    // not inherited through fork, so each child sets its own.
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != service.pidHelper)
        _exit(125);
    dup2(service.fdNull, STDIN_FILENO);
    close(service.fdChannel);
    // The limits are the helper's, inherited; the CPU time's signal ends the child again.
    signal(SIGXCPU, SIG_DFL);
    g_fdAnswer = fdAnswer;
    if (service.bSandbox && !SandboxEnter(fdAnswer))
        _exit(124);
    service.pfnProbe(strFile);
    _exit(0);
}

// Checks one file in a child and writes what became of it.
bool ServeOne(const tvsService& service, std::size_t uIndex, const std::string& strFile)
{
    if (g_pStep != nullptr)
        std::memset(g_pStep, 0, kStepBytes);
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunChild(service, fds[1], strFile);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    setpgid(pid, pid); // either side may be first
    const int fdProcess = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(service.settings.lTimeoutMs);
    std::size_t uAnswered = 0;
    bool bHung = false;
    bool bTooMuch = false;
    bool bEnded = false;
    bool bOpen = true;
    int iStatus = 0;
    char aBuffer[16384];
    auto killChild = [pid]() {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    };
    // Takes what the child writes, at most one byte more than an answer may have; the library
    // gets it in one piece when the child has ended.
    std::string strAnswer = Probe::HeaderLine();
    const std::size_t uHeader = strAnswer.size();
    auto relay = [&]() {
        for (;;) {
            const ssize_t nRead = read(fds[0], aBuffer, sizeof aBuffer);
            if (nRead < 0 && errno == EINTR)
                continue;
            if (nRead <= 0) {
                if (nRead == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    bOpen = false;
                return true;
            }
            if (bTooMuch)
                continue; // drained, not kept
            std::size_t uTake = static_cast<std::size_t>(nRead);
            if (uAnswered + uTake > Probe::kMaxAnswerBytes) {
                uTake = Probe::kMaxAnswerBytes + 1 - uAnswered;
                bTooMuch = true;
                killChild();
            }
            uAnswered += uTake;
            strAnswer.append(aBuffer, uTake);
        }
    };
    bool bWritten = true;
    while (!bEnded && bWritten) {
        pollfd aPoll[2];
        nfds_t nPoll = 0;
        if (bOpen)
            aPoll[nPoll++] = pollfd{fds[0], POLLIN, 0};
        if (fdProcess >= 0)
            aPoll[nPoll++] = pollfd{fdProcess, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        int iWait = static_cast<int>(std::max<long long>(0, std::min<long long>(left + 1, 1000)));
        if (fdProcess < 0)
            iWait = std::min(iWait, 2); // without a process descriptor its end is seen only by asking
        poll(aPoll, nPoll, bHung || bTooMuch ? 10 : iWait);
        bWritten = relay();
        const pid_t result = waitpid(pid, &iStatus, WNOHANG);
        if (result == pid || (result < 0 && errno == ECHILD))
            bEnded = true;
        else if (!bHung && std::chrono::steady_clock::now() >= deadline) {
            bHung = true;
            killChild();
        }
    }
    // What it wrote before it ended; then the rest of its processes, which may hold the pipe.
    if (bWritten)
        bWritten = relay();
    const std::int64_t llEnded = EndDescendants();
    if (bWritten)
        bWritten = relay();
    close(fds[0]);
    if (fdProcess >= 0)
        close(fdProcess);
    if (!bWritten)
        return false;
    // The step it reached goes right after the header: a line the child may have written (what
    // the sandbox refused) can come before its last step.
    if (g_pStep != nullptr && g_pStep[0] != '\0') {
        const std::string strStep(g_pStep, strnlen(g_pStep, kStepBytes - 1));
        strAnswer.insert(uHeader, "step\t" + Probe::EscapeText(strStep) + "\n");
    }
    if (bTooMuch)
        strAnswer.clear(); // the library's verdict needs none of it
    const bool bSignal = WIFSIGNALED(iStatus);
    const int iCode = bSignal ? WTERMSIG(iStatus) : WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 0;
    std::string strName;
    if (bSignal) {
        const char* pszAbbreviation = sigabbrev_np(iCode);
        strName = pszAbbreviation != nullptr ? std::string("SIG") + pszAbbreviation : "signal " + std::to_string(iCode);
    }
    // All of it in one write, which wakes the library once.
    return WriteText(service.fdChannel, "file\t" + std::to_string(uIndex) + "\nanswer\t" +
                                            std::to_string(strAnswer.size()) + "\n" + strAnswer +
                                            std::string("ended\t") + (bSignal ? "signal" : "exited") + "\t" +
                                            std::to_string(iCode) + "\t" + Probe::EscapeText(strName) + "\t" +
                                            std::to_string(llEnded) + "\t" + (bHung ? "1" : "0") + "\t" +
                                            (bTooMuch ? "1" : "0") + "\n");
}

} // namespace

int ProbeServe(void* hChannel, const Probe::tvsSettings& settings, tvfProbeOne pfnProbe)
{
    tvsService service;
    service.fdChannel = static_cast<int>(reinterpret_cast<std::intptr_t>(hChannel) - 1);
    service.settings = settings;
    service.pfnProbe = pfnProbe;
    service.pidHelper = getpid();
    service.fdNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    void* pShared = mmap(nullptr, kStepBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    g_pStep = pShared == MAP_FAILED ? nullptr : static_cast<char*>(pShared);
    // Every process a child leaves comes to this one when its parent ends, not to init.
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::string strSandbox = "off";
    if (settings.bSandbox) {
        strSandbox = SandboxPrepare(settings.llMemoryBytes);
        service.bSandbox = true;
        if (settings.lProcesses > 0 && getuid() == 0)
            strSandbox += std::string(strSandbox.empty() ? "partial, " : "; ") +
                          "the process count does not hold for root (what the child leaves is still ended)";
    }
    // The limits of every child, set here once and inherited. They hold the helper too, which
    // needs little: the CPU time's soft limit is a signal the helper ignores and a child does
    // not (a child's count starts at zero).
    if (settings.llMemoryBytes > 0) {
        const auto uSpace = static_cast<rlim_t>(AddressSpaceNow() + settings.llMemoryBytes);
        SetLimit(RLIMIT_AS, uSpace, uSpace);
    }
    if (settings.lCpuSeconds > 0) {
        rlimit current{};
        getrlimit(RLIMIT_CPU, &current);
        signal(SIGXCPU, SIG_IGN);
        SetLimit(RLIMIT_CPU, static_cast<rlim_t>(settings.lCpuSeconds), current.rlim_max);
    }
    if (settings.lOpenFiles > 0)
        SetLimit(RLIMIT_NOFILE, static_cast<rlim_t>(settings.lOpenFiles), static_cast<rlim_t>(settings.lOpenFiles));
    if (settings.lProcesses > 0) {
        const auto uProcesses = static_cast<rlim_t>(UserProcesses() + settings.lProcesses);
        SetLimit(RLIMIT_NPROC, uProcesses, uProcesses);
    }
    if (service.bSandbox && !SandboxHelper())
        strSandbox = "partial, the helper could not enter its sandbox; its children run without the filter";
    if (!WriteText(service.fdChannel, "tov-probe\t" + std::to_string(Probe::kFormatVersion) + "\tfork\n") ||
        !WriteText(service.fdChannel, "sandbox\t" + Probe::EscapeText(strSandbox) + "\n"))
        return 120;
    std::string strPending;
    char aBuffer[4096];
    for (;;) {
        const std::size_t uEnd = strPending.find('\n');
        if (uEnd == std::string::npos) {
            if (strPending.size() > 1 << 20)
                return 121;
            const ssize_t nRead = read(STDIN_FILENO, aBuffer, sizeof aBuffer);
            if (nRead < 0 && errno == EINTR)
                continue;
            if (nRead <= 0)
                return 0; // the library has no more requests
            strPending.append(aBuffer, static_cast<std::size_t>(nRead));
            continue;
        }
        std::size_t uIndex = 0;
        std::string strFile;
        const bool bRequest = Probe::ParseRequest(strPending.substr(0, uEnd), uIndex, strFile);
        strPending.erase(0, uEnd + 1);
        if (!bRequest)
            return 121;
        if (!ServeOne(service, uIndex, strFile))
            return 120;
    }
}

bool ProbeAnswerWrite(const std::string& strBytes)
{
    return WriteAll(g_fdAnswer, strBytes.data(), strBytes.size());
}

void ProbeStep(const char* pszStep)
{
    if (g_pStep == nullptr) {
        ProbeAnswerWrite(Probe::StepLine(pszStep));
        return;
    }
    std::size_t n = 0;
    for (; pszStep[n] != '\0' && n < kStepBytes - 1; ++n)
        g_pStep[n] = pszStep[n];
    g_pStep[n] = '\0';
}

} // namespace Platform
} // namespace TOV
