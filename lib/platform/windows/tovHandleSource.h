// HandleSource: a module file's bytes through an open handle the caller owns, each read at its
// offset and checked against the file's size.
#ifndef TOV_PLATFORM_WINDOWS_TOVHANDLESOURCE_H
#define TOV_PLATFORM_WINDOWS_TOVHANDLESOURCE_H

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "format/tovModuleSource.h"

namespace TOV {
namespace Platform {

class HandleSource : public ModuleSource {
public:
    HandleSource(HANDLE hFile, std::uint64_t size) : m_hFile(hFile), m_uSize(size) {}

    std::uint64_t Size() const override { return m_uSize; }

    bool Read(std::uint64_t offset, void* pBuffer, std::size_t size) override
    {
        if (offset > m_uSize || size > m_uSize - offset || size > 0x7FFFFFFF)
            return false;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD nRead = 0;
        return ReadFile(m_hFile, pBuffer, static_cast<DWORD>(size), &nRead, &at) && nRead == size;
    }

protected:
    HANDLE m_hFile;
    std::uint64_t m_uSize;
};

} // namespace Platform
} // namespace TOV

#endif
