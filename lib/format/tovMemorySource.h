// MemorySource: a module file's image in memory, as the checks read a file (tests, fuzzing).
#ifndef TOV_FORMAT_TOVMEMORYSOURCE_H
#define TOV_FORMAT_TOVMEMORYSOURCE_H

#include <cstring>

#include "tovModuleSource.h"

namespace TOV {
namespace Platform {

class MemorySource final : public ModuleSource {
public:
    MemorySource(const void* pData, std::size_t size)
        : m_pData(static_cast<const unsigned char*>(pData)), m_uSize(pData != nullptr ? size : 0)
    {
    }

    std::uint64_t Size() const override { return m_uSize; }

    bool Read(std::uint64_t offset, void* pBuffer, std::size_t size) override
    {
        if (offset > m_uSize || size > m_uSize - offset)
            return false;
        if (size != 0)
            std::memcpy(pBuffer, m_pData + offset, size);
        return true;
    }

private:
    const unsigned char* m_pData;
    std::uint64_t m_uSize;
};

} // namespace Platform
} // namespace TOV

#endif
