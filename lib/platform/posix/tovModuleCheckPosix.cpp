// POSIX inspection of a module file before the loader maps it: the ELF checks, on a file read
// through one descriptor or on an image in memory. ELF systems only (Linux, the BSDs); the
// checker's ElfW() names come from glibc's <link.h>.
#include "format/tovMemorySource.h"
#include "format/tovModuleCheckReasons.h"
#include "../tovPlatform.h"
#include "format/tovElfChecker.h"
#include "format/tovElfDependencies.h"
#include "tovOpenFilePosix.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace TOV {
namespace Platform {

namespace {

// The file through one open descriptor. Never mapped: a file truncated meanwhile would raise
// SIGBUS in a mapping, where a read merely comes back short. Reads go through one window of the
// file kept in memory, so the many small reads of the checks cost a few calls: the headers
// and, in a small module, every table the checks need lie in the first window.
class FileSource final : public ModuleSource {
public:
    static constexpr std::size_t kWindow = 16384;

    FileSource(int fd, std::uint64_t size, unsigned char* pWindow) : m_fd(fd), m_uSize(size), m_pWindow(pWindow) {}

    std::uint64_t Size() const override { return m_uSize; }

    bool Read(std::uint64_t offset, void* pBuffer, std::size_t size) override
    {
        if (offset > m_uSize || size > m_uSize - offset)
            return false;
        if (size > kWindow)
            return ReadFully(pBuffer, size, offset);
        if (offset < m_uWindowStart || offset - m_uWindowStart + size > m_uWindowSize) {
            // A new window from the page the read starts in, as far as the file goes.
            std::uint64_t start = offset & ~std::uint64_t{4095};
            if (offset - start + size > kWindow)
                start = offset;
            const auto windowSize =
                static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, m_uSize - start));
            m_uWindowSize = 0;
            if (!ReadFully(m_pWindow, windowSize, start))
                return false;
            m_uWindowStart = start;
            m_uWindowSize = windowSize;
        }
        std::memcpy(pBuffer, m_pWindow + (offset - m_uWindowStart), size);
        return true;
    }

private:
    bool ReadFully(void* pBuffer, std::size_t size, std::uint64_t offset)
    {
        auto* pBytes = static_cast<unsigned char*>(pBuffer);
        while (size > 0) {
            const ssize_t got = pread(m_fd, pBytes, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false; // an error, or the file became shorter while it was read
            pBytes += got;
            size -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

    int m_fd;
    std::uint64_t m_uSize;
    unsigned char* m_pWindow; ///< kWindow bytes, the caller's
    std::uint64_t m_uWindowStart = 0;
    std::size_t m_uWindowSize = 0;
};

const char* KindOfFile(const struct stat& info)
{
    return S_ISDIR(info.st_mode) ? Reason::kFolder : Reason::kNotRegular;
}

// What the file shows of the run times it needs, once the checks let it pass and it is a
// plug-in (the records of a library that is none never cross): a file whose dependencies
// cannot be read is refused with the reason.
void ReadFacts(ModuleSource& source, ModuleInspection& result)
{
    if (!result.bLoadable || (result.uExports & kExportsInitialize) == 0)
        return;
    std::string strReason;
    if (ElfDependencyReader(source).Read(result.Facts, strReason))
        return;
    result.bLoadable = false;
    result.uExports = 0;
    result.vecCode.clear();
    result.strReason = std::move(strReason);
}

} // namespace

std::int64_t NanosecondsOf(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool ReadHeldFile(const HeldFile& file, std::uint64_t offset, void* pBuffer, std::size_t size)
{
    auto* pBytes = static_cast<unsigned char*>(pBuffer);
    const int fd = HeldDescriptor(file);
    while (size > 0) {
        const ssize_t got = pread(fd, pBytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        pBytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool HeldFileUnchanged(const ModuleInspection& inspected)
{
    struct stat info {};
    return fstat(HeldDescriptor(inspected.OpenFile), &info) == 0 &&
           static_cast<std::uint64_t>(info.st_size) == inspected.uSize &&
           NanosecondsOf(info.st_ctim) == inspected.llChangeTime &&
           NanosecondsOf(info.st_mtim) == inspected.llModifyTime;
}

void CloseHeldFile(std::intptr_t value)
{
    close(static_cast<int>(value));
}

ModuleInspection InspectModule(const std::string& strPath)
{
    InspectionWindow window;
    return InspectModule(strPath, window);
}

void HoldScanFolder(InspectionWindow& window, const std::string& strFolder)
{
    const int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    window.Folder = fd >= 0 ? HoldOpenFile(fd) : HeldFile();
    window.strFolderPrefix = fd >= 0 ? JoinPath(strFolder, std::string()) : std::string();
    struct stat folder {};
    window.bFolderSeen = fd >= 0 && fstat(fd, &folder) == 0;
    window.uFolderOwner = static_cast<std::uint32_t>(folder.st_uid);
    window.uFolderAccess = static_cast<std::uint32_t>(folder.st_mode);
    window.uFolderVolume = static_cast<std::uint64_t>(folder.st_dev);
    window.uFolderIndex = static_cast<std::uint64_t>(folder.st_ino);
}

ModuleInspection InspectModule(const std::string& strPath, InspectionWindow& window)
{
    // A file of the scan's folder is looked up by its name in the folder held open.
    int fdFolder = AT_FDCWD;
    const char* pszLookup = strPath.c_str();
    const std::string& strPrefix = window.strFolderPrefix;
    if (window.Folder && strPath.size() > strPrefix.size() &&
        strPath.compare(0, strPrefix.size(), strPrefix) == 0 &&
        strPath.find('/', strPrefix.size()) == std::string::npos) {
        fdFolder = HeldDescriptor(window.Folder);
        pszLookup += strPrefix.size();
    }
    // A look before opening: a FIFO, device or folder is refused without being opened at all
    // (opening a device runs its driver: a tape rewinds, a watchdog starts counting, a serial
    // line raises its modem lines; O_NONBLOCK below only keeps a FIFO from waiting). The link
    // itself first, so that the trust check learns whether the name is one without a look of
    // its own; only a link is followed with a second look.
    struct stat info {};
    if (fstatat(fdFolder, pszLookup, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Refusal(std::strerror(errno));
    const bool bLink = S_ISLNK(info.st_mode);
    if (bLink && fstatat(fdFolder, pszLookup, &info, 0) != 0)
        return Refusal(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return Refusal(KindOfFile(info));
    // O_NONBLOCK: should the name be swapped for a FIFO meanwhile, the open does not wait.
    const int fd = openat(fdFolder, pszLookup, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Refusal(std::strerror(errno));
    ModuleInspection result;
    if (fstat(fd, &info) != 0) {
        result.strReason = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result.strReason = KindOfFile(info);
    } else {
        if (!window.pBytes)
            window.pBytes.reset(new unsigned char[FileSource::kWindow]);
        FileSource source(fd, static_cast<std::uint64_t>(info.st_size), window.pBytes.get());
        result = ElfChecker(source, window.bRecordTexts).Check();
        ReadFacts(source, result);
        result.uVolume = static_cast<std::uint64_t>(info.st_dev);
        result.uFileIndex = static_cast<std::uint64_t>(info.st_ino);
        result.uSize = static_cast<std::uint64_t>(info.st_size);
        result.llChangeTime = NanosecondsOf(info.st_ctim);
        result.llModifyTime = NanosecondsOf(info.st_mtim);
        result.uOwner = static_cast<std::uint32_t>(info.st_uid);
        result.uAccess = static_cast<std::uint32_t>(info.st_mode);
        result.bNamedByLink = bLink;
        // The folder held, as the scan's one look at it found it.
        if (fdFolder != AT_FDCWD && window.bFolderSeen) {
            result.bFolderSeen = true;
            result.uFolderOwner = window.uFolderOwner;
            result.uFolderAccess = window.uFolderAccess;
            result.uFolderVolume = window.uFolderVolume;
            result.uFolderIndex = window.uFolderIndex;
        }
    }
    if (!result.bLoadable) {
        close(fd);
        return result;
    }
    // Kept open for the loading, which compares the loaded module with this very file.
    result.OpenFile = HoldOpenFile(fd);
    return result;
}

ModuleInspection InspectModuleImage(const void* pData, std::size_t size)
{
    MemorySource source(pData, size);
    ModuleInspection result = ElfChecker(source).Check();
    ReadFacts(source, result);
    return result;
}

namespace {

// The file of the C++ run time this process has loaded (libstdc++), or empty.
std::string LoadedCxxRunTime()
{
    std::string strPath;
    dl_iterate_phdr(
        [](dl_phdr_info* pInfo, std::size_t, void* pData) {
            const char* pszName = pInfo->dlpi_name;
            const char* pszFile = pszName != nullptr ? std::strrchr(pszName, '/') : nullptr;
            if (pszFile == nullptr || std::strncmp(pszFile + 1, "libstdc++.so", 12) != 0)
                return 0;
            *static_cast<std::string*>(pData) = pszName;
            return 1;
        },
        &strPath);
    return strPath;
}

tvsProcessRunTimes LookAtProcess()
{
    tvsProcessRunTimes runTimes;
    // Each run time defines its entry under this name; a process without it has none.
    const struct {
        const char* pszSymbol;
        std::uint32_t uSanitizer;
    } kEntries[] = {{"__asan_init", tvkAddressSanitizer},
                    {"__tsan_init", tvkThreadSanitizer},
                    {"__msan_init", tvkMemorySanitizer},
                    {"__ubsan_handle_add_overflow", tvkUndefinedSanitizer}};
    for (const auto& entry : kEntries) {
        if (dlsym(RTLD_DEFAULT, entry.pszSymbol) != nullptr)
            runTimes.uSanitizers |= entry.uSanitizer;
    }
    // The versions libstdc++ defines are names of its dynamic string table, read as a module's.
    const std::string strCxx = LoadedCxxRunTime();
    const int fd = strCxx.empty() ? -1 : open(strCxx.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0) {
        std::unique_ptr<unsigned char[]> pWindow(new unsigned char[FileSource::kWindow]);
        FileSource source(fd, static_cast<std::uint64_t>(info.st_size), pWindow.get());
        tvsModuleFacts facts;
        std::string strReason;
        if (ElfDependencyReader(source).Read(facts, strReason)) {
            runTimes.uGlibcxx = facts.uGlibcxx;
            runTimes.uCxxabi = facts.uCxxabi;
        }
    }
    if (fd >= 0)
        close(fd);
    return runTimes;
}

} // namespace

const tvsProcessRunTimes& ProcessRunTimes()
{
    static const tvsProcessRunTimes runTimes = LookAtProcess();
    return runTimes;
}

} // namespace Platform
} // namespace TOV
