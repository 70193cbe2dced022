// The probe's sandbox on Linux (see tovProbeSandbox.h): Landlock through the kernel's own calls,
// the filter built with libseccomp once and entered as a ready program in every child, and the
// SIGSYS handler that turns a refused call into an error and an answer line.
#include "tovProbeSandbox.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef TOV_HAVE_SECCOMP
#include <seccomp.h>
#endif

namespace TOV {
namespace Platform {

namespace {

// Landlock's rights and scopes by the kernel's ABI version, which is newer than the headers of
// some systems that build this; the kernel keeps these numbers.
constexpr std::uint64_t kFsWriteAbi1 = (1ULL << 1) | (1ULL << 4) | (1ULL << 5) | (1ULL << 6) | (1ULL << 7) |
                                       (1ULL << 8) | (1ULL << 9) | (1ULL << 10) | (1ULL << 11) | (1ULL << 12);
constexpr std::uint64_t kFsRefer = 1ULL << 13;    // ABI 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14; // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15; // ABI 5
constexpr std::uint64_t kNetTcp = 3;              // ABI 4: bind and connect
constexpr std::uint64_t kScopes = 3;              // ABI 6: abstract sockets and signals

struct tvsRulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

int g_fdRuleset = -1;
std::vector<sock_filter> g_vecProgram;
int g_fdAnswer = -1;

// What a refused call is told as; the handler finds it by number.
struct tvsRefusal {
    const char* pszCall;
    const char* pszText;
    int iErrno;
};
const tvsRefusal g_aRefusals[] = {
    {"socket", "tried to open a socket", EACCES},
    {"ptrace", "tried to trace a process (ptrace)", EPERM},
    {"process_vm_readv", "tried to read another process's memory", EPERM},
    {"process_vm_writev", "tried to write another process's memory", EPERM},
    {"mount", "tried to mount a file system", EPERM},
    {"umount2", "tried to unmount a file system", EPERM},
    {"pivot_root", "tried to change the root folder", EPERM},
    {"chroot", "tried to change the root folder", EPERM},
    {"fsopen", "tried to mount a file system", EPERM},
    {"fsmount", "tried to mount a file system", EPERM},
    {"fspick", "tried to mount a file system", EPERM},
    {"move_mount", "tried to mount a file system", EPERM},
    {"open_tree", "tried to mount a file system", EPERM},
    {"mount_setattr", "tried to mount a file system", EPERM},
    {"add_key", "tried to use the kernel's keyrings", EPERM},
    {"request_key", "tried to use the kernel's keyrings", EPERM},
    {"keyctl", "tried to use the kernel's keyrings", EPERM},
    {"bpf", "tried to load a BPF program", EPERM},
    {"personality", "tried to change its personality", EPERM},
    {"unshare", "tried to make new namespaces", EPERM},
    {"setns", "tried to enter other namespaces", EPERM},
    {"clone", "tried to make new namespaces", EPERM},
    {"io_uring_setup", "tried to use io_uring", EPERM},
    {"perf_event_open", "tried to watch performance counters", EPERM},
    {"userfaultfd", "tried to make a userfaultfd", EPERM},
    {"kexec_load", "tried to load another kernel", EPERM},
    {"kexec_file_load", "tried to load another kernel", EPERM},
    {"init_module", "tried to load a kernel module", EPERM},
    {"finit_module", "tried to load a kernel module", EPERM},
    {"delete_module", "tried to unload a kernel module", EPERM},
    {"reboot", "tried to restart the system", EPERM},
    {"swapon", "tried to change the swap space", EPERM},
    {"swapoff", "tried to change the swap space", EPERM},
    {"acct", "tried to switch process accounting", EPERM},
    {"settimeofday", "tried to set the clock", EPERM},
    {"clock_settime", "tried to set the clock", EPERM},
    {"clock_adjtime", "tried to set the clock", EPERM},
    {"adjtimex", "tried to set the clock", EPERM},
    {"sethostname", "tried to rename the system", EPERM},
    {"setdomainname", "tried to rename the system", EPERM},
    {"iopl", "tried to reach I/O ports", EPERM},
    {"ioperm", "tried to reach I/O ports", EPERM},
    {"quotactl", "tried to change disk quotas", EPERM},
    {"open_by_handle_at", "tried to open a file by its handle", EPERM},
    {"setrlimit", "tried to change its resource limits", EPERM},
    {"prlimit64", "tried to change its resource limits", EPERM},
    {"open", "tried to write a file", EACCES},
    {"openat", "tried to write a file", EACCES},
    {"creat", "tried to write a file", EACCES},
    {"truncate", "tried to write a file", EACCES},
    {"mkdir", "tried to make a folder", EACCES},
    {"mkdirat", "tried to make a folder", EACCES},
    {"rmdir", "tried to remove a folder", EACCES},
    {"unlink", "tried to remove a file", EACCES},
    {"unlinkat", "tried to remove a file", EACCES},
    {"rename", "tried to rename a file", EACCES},
    {"renameat", "tried to rename a file", EACCES},
    {"renameat2", "tried to rename a file", EACCES},
    {"link", "tried to make a link", EACCES},
    {"linkat", "tried to make a link", EACCES},
    {"symlink", "tried to make a link", EACCES},
    {"symlinkat", "tried to make a link", EACCES},
    {"mknod", "tried to make a device or FIFO", EACCES},
    {"mknodat", "tried to make a device or FIFO", EACCES},
    {"chmod", "tried to change a file's mode", EPERM},
    {"fchmod", "tried to change a file's mode", EPERM},
    {"fchmodat", "tried to change a file's mode", EPERM},
    {"chown", "tried to change a file's owner", EPERM},
    {"fchown", "tried to change a file's owner", EPERM},
    {"lchown", "tried to change a file's owner", EPERM},
    {"fchownat", "tried to change a file's owner", EPERM},
    {"utime", "tried to change a file's times", EPERM},
    {"utimes", "tried to change a file's times", EPERM},
    {"utimensat", "tried to change a file's times", EPERM},
    {"futimesat", "tried to change a file's times", EPERM},
    {"setxattr", "tried to change a file's attributes", EPERM},
    {"lsetxattr", "tried to change a file's attributes", EPERM},
    {"fsetxattr", "tried to change a file's attributes", EPERM},
    {"removexattr", "tried to change a file's attributes", EPERM},
    {"lremovexattr", "tried to change a file's attributes", EPERM},
    {"fremovexattr", "tried to change a file's attributes", EPERM},
    {"mmap", "tried to map more memory than its limit at once", ENOMEM},
    {"mremap", "tried to map more memory than its limit at once", ENOMEM},
};
constexpr std::size_t kRefusals = sizeof g_aRefusals / sizeof g_aRefusals[0];
int g_aNumbers[kRefusals]; // the calls' numbers on this system, -1 where it has none

// Tells the refused call and makes it fail with its error; only calls that may run in a
// signal handler.
void OnRefusedCall(int, siginfo_t* pInfo, void* pContext)
{
    static int s_iTold = 0;
    const int iSaved = errno;
    const tvsRefusal* pRefusal = nullptr;
    for (std::size_t i = 0; i < kRefusals && pRefusal == nullptr; ++i) {
        if (g_aNumbers[i] == pInfo->si_syscall)
            pRefusal = &g_aRefusals[i];
    }
    auto* pUser = static_cast<ucontext_t*>(pContext);
#if defined(__x86_64__)
    const long long llFirst = static_cast<long long>(pUser->uc_mcontext.gregs[REG_RDI]);
#elif defined(__i386__)
    const long long llFirst = static_cast<long long>(pUser->uc_mcontext.gregs[REG_EBX]);
#elif defined(__aarch64__)
    const long long llFirst = static_cast<long long>(pUser->uc_mcontext.regs[0]);
#elif defined(__riscv)
    const long long llFirst = static_cast<long long>(pUser->uc_mcontext.__gregs[REG_A0]);
#else
    // A processor whose registers are not named here: the call is told, its family is not.
    const long long llFirst = -1;
#endif
    const char* pszText = pRefusal != nullptr ? pRefusal->pszText : "tried a call the sandbox refuses";
    if (pRefusal != nullptr && pRefusal->pszCall[0] == 's' && std::strcmp(pRefusal->pszCall, "socket") == 0 &&
        (llFirst == AF_INET || llFirst == AF_INET6))
        pszText = "tried to open a network socket";
    // A module that calls in a loop is told a few times, not without end.
    if (g_fdAnswer >= 0 && s_iTold < 32) {
        ++s_iTold;
        char aLine[160] = "blocked\t";
        std::size_t n = 8;
        for (std::size_t i = 0; pszText[i] != '\0' && n < sizeof aLine - 2; ++i)
            aLine[n++] = pszText[i];
        aLine[n++] = '\n';
        (void)!write(g_fdAnswer, aLine, n);
    }
    const long long llResult = -(pRefusal != nullptr ? pRefusal->iErrno : EPERM);
#if defined(__x86_64__)
    pUser->uc_mcontext.gregs[REG_RAX] = llResult;
#elif defined(__i386__)
    pUser->uc_mcontext.gregs[REG_EAX] = static_cast<greg_t>(llResult);
#elif defined(__aarch64__)
    pUser->uc_mcontext.regs[0] = static_cast<unsigned long long>(llResult);
#elif defined(__riscv)
    pUser->uc_mcontext.__gregs[REG_A0] = static_cast<unsigned long>(llResult);
#else
    (void)pUser;
    (void)llResult;
#endif
    errno = iSaved;
}

#ifdef TOV_HAVE_SECCOMP
// The filter: everything allowed but the calls above, each under its condition.
bool BuildProgram(std::int64_t llMemoryBytes, std::string& strLacks)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr)
        return false;
    // Another architecture's calls (int 0x80 on x86_64) end the child: the filter names the
    // native numbers only.
    seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0); // the child sets it itself
    bool bAll = true;
    const std::uint64_t uWrites = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    const std::uint64_t uNewSpaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                     CLONE_NEWNET | CLONE_NEWCGROUP;
    for (std::size_t i = 0; i < kRefusals; ++i) {
        const tvsRefusal& refusal = g_aRefusals[i];
        const int iCall = seccomp_syscall_resolve_name(refusal.pszCall);
        g_aNumbers[i] = iCall == __NR_SCMP_ERROR ? -1 : iCall;
        if (iCall == __NR_SCMP_ERROR || iCall < 0)
            continue; // not a call of this architecture
        const std::string strCall = refusal.pszCall;
        int iResult = 0;
        if (strCall == "open" || strCall == "openat") {
            const unsigned uFlags = strCall == "open" ? 1 : 2;
            for (const std::uint64_t uBit : {std::uint64_t(O_WRONLY), std::uint64_t(O_RDWR), std::uint64_t(O_CREAT),
                                             std::uint64_t(O_TRUNC)})
                iResult = iResult != 0 ? iResult
                                       : seccomp_rule_add(ctx, SCMP_ACT_TRAP, iCall, 1,
                                                          scmp_arg_cmp{uFlags, SCMP_CMP_MASKED_EQ, uBit, uBit});
            (void)uWrites;
        } else if (strCall == "clone") {
            // The first argument holds the flags on the architectures built for.
            for (const std::uint64_t uBit : {std::uint64_t(CLONE_NEWNS), std::uint64_t(CLONE_NEWUTS),
                                             std::uint64_t(CLONE_NEWIPC), std::uint64_t(CLONE_NEWUSER),
                                             std::uint64_t(CLONE_NEWPID), std::uint64_t(CLONE_NEWNET),
                                             std::uint64_t(CLONE_NEWCGROUP)})
                iResult = iResult != 0 ? iResult
                                       : seccomp_rule_add(ctx, SCMP_ACT_TRAP, iCall, 1,
                                                          scmp_arg_cmp{0, SCMP_CMP_MASKED_EQ, uBit, uBit});
            (void)uNewSpaces;
        } else if (strCall == "personality") {
            // Asking is allowed (0xffffffff only reads it).
            iResult = seccomp_rule_add(ctx, SCMP_ACT_TRAP, iCall, 1, scmp_arg_cmp{0, SCMP_CMP_NE, 0xffffffffULL, 0});
        } else if (strCall == "prlimit64") {
            // Reading a limit is allowed; setting one is not.
            iResult = seccomp_rule_add(ctx, SCMP_ACT_TRAP, iCall, 1, scmp_arg_cmp{2, SCMP_CMP_NE, 0, 0});
        } else if (strCall == "mmap" || strCall == "mremap") {
            if (llMemoryBytes <= 0)
                continue;
            iResult = seccomp_rule_add(ctx, SCMP_ACT_TRAP, iCall, 1,
                                       strCall == "mmap"
                                           ? scmp_arg_cmp{1, SCMP_CMP_GT, static_cast<std::uint64_t>(llMemoryBytes), 0}
                                           : scmp_arg_cmp{2, SCMP_CMP_GT, static_cast<std::uint64_t>(llMemoryBytes), 0});
        } else {
            iResult = seccomp_rule_add(ctx, SCMP_ACT_TRAP, iCall, 0);
        }
        bAll = bAll && iResult == 0;
    }
    // Calls whose arguments a filter cannot read fail as on a kernel without them, so that
    // the C library takes the older call the filter sees.
    for (const char* pszCall : {"clone3", "openat2", "io_uring_enter", "io_uring_register"}) {
        const int iCall = seccomp_syscall_resolve_name(pszCall);
        if (iCall != __NR_SCMP_ERROR && iCall >= 0)
            bAll = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), iCall, 0) == 0 && bAll;
    }
    // The program itself, taken out of libseccomp once, so that a child enters it with one call.
    const int fdProgram = static_cast<int>(syscall(SYS_memfd_create, "tovProbe-filter", MFD_CLOEXEC));
    bool bExported = false;
    if (fdProgram >= 0 && seccomp_export_bpf(ctx, fdProgram) == 0) {
        const off_t llSize = lseek(fdProgram, 0, SEEK_END);
        if (llSize > 0 && llSize % static_cast<off_t>(sizeof(sock_filter)) == 0) {
            g_vecProgram.resize(static_cast<std::size_t>(llSize) / sizeof(sock_filter));
            bExported = pread(fdProgram, g_vecProgram.data(), static_cast<std::size_t>(llSize), 0) == llSize;
        }
    }
    if (fdProgram >= 0)
        close(fdProgram);
    seccomp_release(ctx);
    if (!bExported) {
        g_vecProgram.clear();
        return false;
    }
    if (!bAll)
        strLacks = "partial, the system-call filter lacks some of its rules";
    return true;
}
#endif

} // namespace

std::string SandboxPrepare(std::int64_t llMemoryBytes)
{
    std::string strLacks;
    std::string strFilter;
#ifdef TOV_HAVE_SECCOMP
    if (!BuildProgram(llMemoryBytes, strFilter))
        strLacks = "partial, the system-call filter could not be built";
    else
        strLacks = strFilter;
#else
    (void)llMemoryBytes;
    strLacks = "partial, the helper was built without a system-call filter";
#endif
    // Landlock: the rights of writing handled and granted nowhere; reading is left alone, as
    // a module's libraries may lie anywhere.
    const long lAbi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    auto add = [&strLacks](const char* pszWhat) {
        strLacks += strLacks.empty() ? "partial, " : "; ";
        strLacks += pszWhat;
    };
    if (lAbi < 1) {
        add(errno == EOPNOTSUPP ? "Landlock is turned off in this kernel"
                                : "the kernel has no Landlock");
        return strLacks;
    }
    tvsRulesetAttr attr{kFsWriteAbi1, 0, 0};
    std::size_t uSize = sizeof(std::uint64_t);
    if (lAbi >= 2)
        attr.handledAccessFs |= kFsRefer;
    if (lAbi >= 3)
        attr.handledAccessFs |= kFsTruncate;
    if (lAbi >= 5)
        attr.handledAccessFs |= kFsIoctlDev;
    if (lAbi >= 4) {
        attr.handledAccessNet = kNetTcp;
        uSize = 2 * sizeof(std::uint64_t);
    }
    if (lAbi >= 6) {
        attr.scoped = kScopes;
        uSize = sizeof attr;
    } else {
        add("the kernel's Landlock cannot keep it from signalling other processes");
    }
    g_fdRuleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, uSize, 0));
    if (g_fdRuleset < 0)
        add("the Landlock rule set could not be made");
    else
        fcntl(g_fdRuleset, F_SETFD, FD_CLOEXEC);
    return strLacks;
}

bool SandboxHelper()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    if (g_vecProgram.empty())
        return true;
    struct sigaction action {};
    action.sa_sigaction = OnRefusedCall;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSYS, &action, nullptr) != 0)
        return false;
    sock_fprog program{static_cast<unsigned short>(g_vecProgram.size()), g_vecProgram.data()};
    // Without SPEC_ALLOW the kernel turns on its speculative-store-bypass mitigation for a
    // filtered process, which costs every child and shields nothing here: it keeps code from
    // reading its own process's memory, which the module reads directly.
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_SPEC_ALLOW, &program) == 0)
        return true;
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool SandboxEnter(int fdAnswer)
{
    g_fdAnswer = fdAnswer;
    if (g_fdRuleset >= 0) {
        if (syscall(SYS_landlock_restrict_self, g_fdRuleset, 0) != 0)
            return false;
        close(g_fdRuleset);
        g_fdRuleset = -1;
    }
    return true;
}

} // namespace Platform
} // namespace TOV
