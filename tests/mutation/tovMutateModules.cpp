// tovMutateModules: damages real modules at random and hands each copy to a forked child that
// inspects it, loads it and calls its entry points, so that a copy the inspection accepts and
// the loader then dies on shows up as what it is.
//
//   tovMutateModules [--seconds N | --count N] [--workers N] [--seed N] [--keep DIR]
//                    [--fail-on-loader-crash] MODULE...
//
// Each worker is a process of its own that makes copies one after the other; each copy runs in
// a fresh child, with the loader's own trace of its init and fini calls (LD_DEBUG=files, set by
// this program for itself) and the child's markers in one log. A child ends one of these ways:
//   refused        the inspection refused the copy;
//   accepted       the inspection accepted it, and the loader loaded or refused it cleanly;
//   loader crash   it died (or the loader asserted) while dlopen mapped and relocated the copy,
//                  before the loader started the copy's initialisers: what an inspection of
//                  the bytes can foresee, wherever the fault lay (a resolver the loader calls
//                  in a damaged copy may be its ELF header);
//   module crash   it died once the loader had started the copy's initialisers, or later
//                  (entry points, destructors, the loader while releasing it), which no
//                  inspection of bytes can foresee;
//   hang           the child did not end in time (with the phase it hung in);
//   check crash    the inspection itself crashed (must never happen).
// Copies that crashed the loader (and any that crashed the inspection) are kept in --keep.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <platform/tovPlatform.h>
#include <tov/tovEntryPoints.h>
#include <tov/tvcPluginArgs.h>

#include "tovScratchFolder.h"

using namespace TOV;

namespace {

enum Outcome { kRefused, kAccepted, kLoaderCrash, kModuleCrash, kHang, kCheckCrash, kOutcomes };
const char* const kOutcomeNames[kOutcomes] = {"refused",      "accepted", "loader crash",
                                              "module crash", "hang",     "check crash"};

struct Section {
    std::string strName;
    std::uint64_t uOffset;
    std::uint64_t uSize;
    bool bCode;
};

struct Module {
    std::string strPath;
    std::string strName;
    std::vector<unsigned char> vecBytes;
    std::vector<Section> vecSections;
    // The byte ranges that are not code: headers, dynamic tables, data. Half of the damage is
    // aimed there, where the loader reads.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> vecTables;
};

using TOV::Test::ReadBytes;
using TOV::Test::WriteBytes;

// The section table of a well-formed module, for naming where a damage landed.
void ReadSections(Module& module)
{
    const std::vector<unsigned char>& bytes = module.vecBytes;
    ElfW(Ehdr) header{};
    if (bytes.size() < sizeof header)
        return;
    std::memcpy(&header, bytes.data(), sizeof header);
    module.vecTables.emplace_back(0, header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)));
    if (header.e_shoff == 0 ||
        header.e_shoff + std::uint64_t{header.e_shnum} * sizeof(ElfW(Shdr)) > bytes.size())
        return;
    std::vector<ElfW(Shdr)> vecHeaders(header.e_shnum);
    std::memcpy(vecHeaders.data(), bytes.data() + header.e_shoff, vecHeaders.size() * sizeof(ElfW(Shdr)));
    const ElfW(Shdr)* pNames =
        header.e_shstrndx < vecHeaders.size() ? &vecHeaders[header.e_shstrndx] : nullptr;
    for (const ElfW(Shdr) & section : vecHeaders) {
        if (section.sh_type == SHT_NOBITS || section.sh_size == 0 || (section.sh_flags & SHF_ALLOC) == 0)
            continue;
        std::string strName = "?";
        if (pNames != nullptr && pNames->sh_offset + section.sh_name < bytes.size())
            strName = reinterpret_cast<const char*>(bytes.data() + pNames->sh_offset + section.sh_name);
        const bool bCode = (section.sh_flags & SHF_EXECINSTR) != 0;
        module.vecSections.push_back(Section{strName, section.sh_offset, section.sh_size, bCode});
        if (!bCode)
            module.vecTables.emplace_back(section.sh_offset, section.sh_size);
    }
}

std::string WhereIn(const Module& module, std::uint64_t offset)
{
    for (const Section& section : module.vecSections) {
        if (offset >= section.uOffset && offset - section.uOffset < section.uSize)
            return section.strName;
    }
    ElfW(Ehdr) header{};
    std::memcpy(&header, module.vecBytes.data(), sizeof header);
    if (offset < sizeof header)
        return "ELF header";
    if (offset >= header.e_phoff &&
        offset < header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)))
        return "program headers";
    return "elsewhere";
}

// One random damage of a copy: a few flipped bits, a run of bytes overwritten, or a shuffle of
// nearby bytes. Returns where it landed and what it was.
std::string Mutate(const Module& module, std::vector<unsigned char>& bytes, std::mt19937_64& random)
{
    const auto pick = [&](std::uint64_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random);
    };
    const auto position = [&]() -> std::uint64_t {
        if (pick(2) == 0 && !module.vecTables.empty()) {
            const auto& range = module.vecTables[pick(module.vecTables.size())];
            return std::min<std::uint64_t>(range.first + pick(range.second), bytes.size() - 1);
        }
        return pick(bytes.size());
    };
    const std::uint64_t at = position();
    char szWhat[96];
    switch (pick(3)) {
    case 0: {
        const unsigned flips = 1 + static_cast<unsigned>(pick(4));
        for (unsigned i = 0; i < flips; ++i) {
            // Nearby flips: within one 8-byte field most of the time.
            const std::uint64_t byte = std::min<std::uint64_t>(at + pick(8), bytes.size() - 1);
            bytes[byte] ^= static_cast<unsigned char>(1u << pick(8));
        }
        std::snprintf(szWhat, sizeof szWhat, "%u bit flips at 0x%llx", flips,
                      static_cast<unsigned long long>(at));
        break;
    }
    case 1: {
        const std::uint64_t length =
            std::min<std::uint64_t>(1 + pick(pick(2) == 0 ? 8 : 64), bytes.size() - at);
        const unsigned fill = static_cast<unsigned>(pick(4));
        for (std::uint64_t i = 0; i < length; ++i)
            bytes[at + i] = fill == 0   ? 0
                            : fill == 1 ? 0xff
                            : fill == 2 ? static_cast<unsigned char>(pick(256))
                                        : bytes[pick(bytes.size())];
        std::snprintf(szWhat, sizeof szWhat, "%llu bytes (%s) at 0x%llx",
                      static_cast<unsigned long long>(length),
                      fill == 0   ? "zero"
                      : fill == 1 ? "0xff"
                      : fill == 2 ? "random"
                                  : "copied",
                      static_cast<unsigned long long>(at));
        break;
    }
    default: {
        const std::uint64_t length = std::min<std::uint64_t>(2 + pick(31), bytes.size() - at);
        std::shuffle(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + length), random);
        std::snprintf(szWhat, sizeof szWhat, "%llu bytes shuffled at 0x%llx",
                      static_cast<unsigned long long>(length), static_cast<unsigned long long>(at));
        break;
    }
    }
    return module.strName + ": " + szWhat + " (" + WhereIn(module, at) + ")";
}

// ---- The child ----------------------------------------------------------------------------

char g_szChildPath[4096];

void Mark(const char* pszText)
{
    const std::size_t length = std::strlen(pszText);
    if (write(STDERR_FILENO, pszText, length) < 0) {
    }
}

// Whether pc lies in a mapping of the copy, from /proc/self/maps read with plain system calls:
// told with a loader crash, not used to judge it.
bool InCopy(std::uintptr_t pc)
{
    static char s_buffer[1 << 16];
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t used = 0;
    for (ssize_t got;
         used < sizeof s_buffer - 1 && (got = read(fd, s_buffer + used, sizeof s_buffer - 1 - used)) > 0;)
        used += static_cast<std::size_t>(got);
    close(fd);
    s_buffer[used] = 0;
    for (char* pLine = s_buffer; *pLine != 0;) {
        char* pEnd = std::strchr(pLine, '\n');
        if (pEnd != nullptr)
            *pEnd = 0;
        char* pRest = nullptr;
        const std::uintptr_t start = std::strtoull(pLine, &pRest, 16);
        const std::uintptr_t end = std::strtoull(pRest + 1, nullptr, 16);
        const char* pPath = std::strchr(pLine, '/');
        if (pc >= start && pc < end && pPath != nullptr && std::strcmp(pPath, g_szChildPath) == 0)
            return true;
        if (pEnd == nullptr)
            break;
        pLine = pEnd + 1;
    }
    return false;
}

void OnCrash(int signal, siginfo_t*, void* pContext)
{
    std::uintptr_t pc = 0;
#if defined(__x86_64__)
    pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(pContext)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(pContext)->uc_mcontext.pc);
#elif defined(__i386__)
    pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(pContext)->uc_mcontext.gregs[REG_EIP]);
#elif defined(__riscv)
    pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(pContext)->uc_mcontext.__gregs[REG_PC]);
#else
    (void)pContext;
#endif
    char szLine[128];
    std::snprintf(szLine, sizeof szLine, "\n@crash %d %s\n", signal, InCopy(pc) ? "in-copy" : "outside");
    Mark(szLine);
    // SA_RESETHAND put the default action back: returning runs the faulting step again.
    if (signal == SIGABRT || signal == SIGTRAP || signal == SIGSYS)
        raise(signal);
}

[[noreturn]] void RunChild(const std::string& strPath)
{
    std::snprintf(g_szChildPath, sizeof g_szChildPath, "%s", strPath.c_str());
    static char s_altStack[1 << 16];
    stack_t stack{};
    stack.ss_sp = s_altStack;
    stack.ss_size = sizeof s_altStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS})
        sigaction(signal, &action, nullptr);
    alarm(10);

    Mark("\n@inspect\n");
    const Platform::ModuleInspection inspected = Platform::InspectModule(strPath);
    if (!inspected.bLoadable)
        _exit(10);
    Mark("\n@load\n");
    std::string strReason;
    void* hModule = Platform::ModuleLoad(strPath, inspected, strReason);
    if (hModule == nullptr)
        _exit(11);
    Mark("\n@entry\n");
    // An empty text: a plug-in that pauses per character (plFlipSlow) does not pause.
    char szText[] = "";
    char szResult[sizeof szText] = {};
    tvcPluginArgs args;
    args.SetArg(szText);
    args.SetArg(szResult);
    if (auto pfnGetInfo = reinterpret_cast<tovGetInfoFunc>(Platform::ModuleSymbol(hModule, "tovGetInfo")))
        pfnGetInfo();
    for (const char* pszName : {"tovInitialize", "tovRun", "tovShutdown"}) {
        if (auto pfn = reinterpret_cast<tovRunFunc>(Platform::ModuleSymbol(hModule, pszName)))
            pfn(&args);
    }
    Mark("\n@release\n");
    Platform::ModuleRelease(hModule);
    Mark("\n@done\n");
    _exit(0);
}

// ---- The workers ----------------------------------------------------------------------------

struct Tally {
    long long counts[kOutcomes] = {};
    long long loadRefusals = 0;               // accepted copies the loader refused cleanly
    std::map<std::string, long long> details; // loader crashes and hangs by phase, signal and place
};

// The outcome of one child from its wait status and its log.
Outcome Classify(int status, const std::string& strLog, const std::string& strPath, std::string& strDetail)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 10)
        return kRefused;
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 11))
        return kAccepted;
    // The phase: the last marker the child wrote.
    std::string strPhase = "inspect";
    std::size_t phaseAt = 0;
    for (const char* pszPhase : {"inspect", "load", "entry", "release", "done"}) {
        const std::size_t at = strLog.rfind(std::string("\n@") + pszPhase + "\n");
        if (at != std::string::npos && at >= phaseAt) {
            phaseAt = at;
            strPhase = pszPhase;
        }
    }
    const bool bAlarm = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    const bool bInCopy = strLog.find("@crash", phaseAt) != std::string::npos &&
                         strLog.find("in-copy", phaseAt) != std::string::npos;
    // The loader's trace names the copy right before it calls the copy's DT_INIT and then its
    // DT_INIT_ARRAY; a copy with neither runs no code of its own before dlopen returns. (An
    // audit library's consistent-state callback comes too early: dlopen reports it once the
    // objects are mapped, before it relocates them.)
    const bool bInit = strLog.find("calling init: " + strPath + "\n", phaseAt) != std::string::npos;
    const bool bAssertion = strLog.find("Inconsistency detected", phaseAt) != std::string::npos;
    std::string strHow = bAlarm                ? "hang"
                         : WIFSIGNALED(status) ? strsignal(WTERMSIG(status))
                                               : "exit " + std::to_string(WEXITSTATUS(status));
    if (bAssertion)
        strHow = "loader assertion";
    strDetail = strPhase + ", " + strHow;
    if (strPhase == "inspect")
        return bAlarm ? kHang : kCheckCrash;
    if (bAlarm)
        return kHang;
    // Once the loader has started the copy's initialisers, whatever breaks next may be the
    // copy's code's doing: a crash or assertion in the loader while the copy is released (seen
    // after damage to code bytes alone) is counted with the module's.
    if (strPhase == "load" && bInit)
        strDetail += ", in the initialisers";
    if (strPhase != "load" || bInit)
        return kModuleCrash;
    if (bInCopy)
        strDetail += ", in the copy";
    return kLoaderCrash;
}

struct Options {
    double seconds = 60;
    long long count = 0;
    int workers = 4;
    std::uint64_t seed = 1;
    std::string strKeep;
    bool bFailOnLoaderCrash = false;
};

void RunWorker(int worker, const Options& options, const std::vector<Module>& modules,
               const std::string& strScratch, const std::string& strResult)
{
    std::mt19937_64 random(options.seed * 1000003u + static_cast<std::uint64_t>(worker));
    const std::string strCopy = strScratch + "/copy" + std::to_string(worker) + ".so";
    const std::string strLog = strScratch + "/log" + std::to_string(worker);
    Tally tally;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
    long long kept = 0;
    const long long share =
        options.count > 0 ? (options.count + options.workers - 1 - worker) / options.workers : 0;
    for (long long n = 0; options.count > 0 ? n < share : std::chrono::steady_clock::now() < deadline; ++n) {
        const Module& module = modules[static_cast<std::size_t>(random() % modules.size())];
        std::vector<unsigned char> bytes = module.vecBytes;
        const std::string strWhat = Mutate(module, bytes, random);
        if (!WriteBytes(strCopy, bytes))
            _exit(3);
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(fd, STDERR_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            RunChild(strCopy);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::string strDetail;
        const std::vector<unsigned char> log = ReadBytes(strLog);
        const Outcome outcome = Classify(status, std::string(log.begin(), log.end()), strCopy, strDetail);
        ++tally.counts[outcome];
        if (outcome == kAccepted && WEXITSTATUS(status) == 11)
            ++tally.loadRefusals;
        if (outcome == kModuleCrash)
            ++tally.details[std::string(kOutcomeNames[outcome]) + ": " + strDetail];
        if (outcome == kLoaderCrash || outcome == kHang || outcome == kCheckCrash) {
            ++tally.details[std::string(kOutcomeNames[outcome]) + ": " + strDetail + " (" +
                            strWhat.substr(strWhat.rfind('(') + 1)];
            if (!options.strKeep.empty() && kept < 200 && outcome != kHang) {
                const std::string strName =
                    options.strKeep + "/w" + std::to_string(worker) + "-" + std::to_string(kept++);
                WriteBytes(strName + ".so", bytes);
                std::ofstream(strName + ".txt") << kOutcomeNames[outcome] << ": " << strDetail << "\n"
                                                << strWhat << "\n";
            }
        }
    }
    std::ofstream result(strResult);
    for (long long count : tally.counts)
        result << count << ' ';
    result << tally.loadRefusals << '\n';
    for (const auto& detail : tally.details)
        result << detail.second << '\t' << detail.first << '\n';
}

int Usage()
{
    std::fprintf(stderr, "usage: tovMutateModules [--seconds N | --count N] [--workers N] [--seed N] "
                         "[--keep DIR] [--fail-on-loader-crash] MODULE...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The loader's trace of init and fini calls tells its own work from a module's; it is read
    // when the program starts, so the program starts itself again with it.
    if (std::getenv("LD_DEBUG") == nullptr) {
        setenv("LD_DEBUG", "files", 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    Options options;
    std::vector<Module> modules;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        const bool bValue = i + 1 < argc;
        if (strArg == "--seconds" && bValue)
            options.seconds = std::atof(argv[++i]);
        else if (strArg == "--count" && bValue)
            options.count = std::atoll(argv[++i]);
        else if (strArg == "--workers" && bValue)
            options.workers = std::max(1, std::min(6, std::atoi(argv[++i])));
        else if (strArg == "--seed" && bValue)
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (strArg == "--keep" && bValue)
            options.strKeep = argv[++i];
        else if (strArg == "--fail-on-loader-crash")
            options.bFailOnLoaderCrash = true;
        else if (strArg.rfind("--", 0) == 0)
            return Usage();
        else {
            Module module;
            module.strPath = strArg;
            module.strName = strArg.substr(strArg.rfind('/') + 1);
            module.vecBytes = ReadBytes(strArg);
            if (module.vecBytes.size() < sizeof(ElfW(Ehdr))) {
                std::fprintf(stderr, "%s: not a module\n", strArg.c_str());
                return 2;
            }
            ReadSections(module);
            modules.push_back(std::move(module));
        }
    }
    if (modules.empty())
        return Usage();
    if (!options.strKeep.empty())
        mkdir(options.strKeep.c_str(), 0700);
    // The workers and their children end with _exit: only this process removes the folder.
    const TOV::Test::tvcScratchFolder scratch("tovMutate");
    if (scratch.Path().empty()) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    const std::string strScratch = scratch.Path().string();
    const auto started = std::chrono::steady_clock::now();
    std::vector<pid_t> workers;
    for (int w = 0; w < options.workers; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            RunWorker(w, options, modules, strScratch, strScratch + "/result" + std::to_string(w));
            _exit(0);
        }
        workers.push_back(pid);
    }
    Tally total;
    bool bWorkersOk = true;
    for (int w = 0; w < options.workers; ++w) {
        int status = 0;
        waitpid(workers[static_cast<std::size_t>(w)], &status, 0);
        bWorkersOk = bWorkersOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const std::string strResult = strScratch + "/result" + std::to_string(w);
        std::ifstream result(strResult);
        for (long long& count : total.counts) {
            long long n = 0;
            result >> n;
            count += n;
        }
        long long refusals = 0;
        result >> refusals;
        total.loadRefusals += refusals;
        std::string strLine;
        std::getline(result, strLine);
        while (std::getline(result, strLine)) {
            const std::size_t tab = strLine.find('\t');
            if (tab != std::string::npos)
                total.details[strLine.substr(tab + 1)] += std::atoll(strLine.c_str());
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long long all = 0;
    for (long long count : total.counts)
        all += count;
    std::printf("%lld copies of %zu modules in %.0f s with %d workers\n", all, modules.size(), elapsed,
                options.workers);
    for (int o = 0; o < kOutcomes; ++o)
        std::printf(
            "  %-13s %lld%s\n", kOutcomeNames[o], total.counts[o],
            o == kAccepted
                ? (" (the loader refused " + std::to_string(total.loadRefusals) + " of them cleanly)").c_str()
                : "");
    for (const auto& detail : total.details)
        std::printf("    %6lld  %s\n", detail.second, detail.first.c_str());
    if (!bWorkersOk)
        return 1;
    return options.bFailOnLoaderCrash && (total.counts[kLoaderCrash] > 0 || total.counts[kCheckCrash] > 0)
               ? 1
               : 0;
}
