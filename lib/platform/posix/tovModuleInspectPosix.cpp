// POSIX inspection of a module file before the loader maps it: the ELF checks.
#include "../tovPlatform.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace TOV {
namespace Platform {

namespace {

// Checks by its ELF program headers whether a module file is complete, without mapping it. The
// path is tested first, then the opened descriptor, and the headers are read through that
// descriptor. The result carries either a reason for refusal or the code ranges and file identity
// that ModuleLoad and ModuleContainsCode later compare with what the loader mapped.
bool ReadAt(int fd, void* pBuffer, std::size_t size, off_t offset)
{
    return pread(fd, pBuffer, size, offset) == static_cast<ssize_t>(size);
}

ModuleInspection Refuse(const std::string& strReason)
{
    ModuleInspection result;
    result.strReason = strReason;
    return result;
}

} // namespace

ModuleInspection InspectModule(const std::string& strPath)
{
    struct stat info {};
    if (stat(strPath.c_str(), &info) != 0)
        return Refuse(std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return Refuse(S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file");
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the path since stat.
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Refuse(std::strerror(errno));
    ModuleInspection result;
    ElfW(Ehdr) header{};
    // Asked again of the descriptor, since the path may name another file by now; the size, device
    // and inode used below come from this answer.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result.strReason = "not a regular file";
    } else if (info.st_size == 0) {
        result.strReason = "an empty file";
    } else if (!ReadAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        result.strReason = "not an ELF file";
    } else {
        const auto fileSize = static_cast<std::uint64_t>(info.st_size);
        std::vector<ElfW(Phdr)> segments(header.e_phnum);
        const std::size_t tableSize = segments.size() * sizeof(ElfW(Phdr));
        // The offset is tested before the subtraction, which would otherwise wrap. With 1000
        // bytes, a table at 900 and two 56-byte entries, 112 exceeds the 100 left and the file is
        // refused.
        const bool bInside = header.e_phentsize == sizeof(ElfW(Phdr)) && header.e_phoff < fileSize &&
                             tableSize <= fileSize - header.e_phoff &&
                             ReadAt(fd, segments.data(), tableSize, static_cast<off_t>(header.e_phoff)) &&
                             std::all_of(segments.begin(), segments.end(), [fileSize](const ElfW(Phdr) & segment) {
                                 return segment.p_offset <= fileSize && segment.p_filesz <= fileSize - segment.p_offset;
                             });
        result.bLoadable = bInside;
        result.uExports = kExportsGetInfo | kExportsInitialize | kExportsRun | kExportsShutdown;
        if (!bInside)
            result.strReason = "truncated: a segment ends past the end of the file";
        // Addresses stay relative to the load base, which ModuleContainsCode adds. A table that
        // was never read is all zeros, so it yields no range.
        for (const ElfW(Phdr) & segment : segments) {
            if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
                result.vecCode.push_back(ImageRange{segment.p_vaddr, segment.p_memsz});
        }
        result.uVolume = static_cast<std::uint64_t>(info.st_dev);
        result.uFileIndex = static_cast<std::uint64_t>(info.st_ino);
    }
    close(fd);
    return result;
}

ModuleInspection InspectModuleImage(const void*, std::size_t)
{
    return Refuse("not inspected");
}

} // namespace Platform
} // namespace TOV
