// ModuleSource: the bytes of one module file, read by offset, for the checks of every format.
#ifndef TOV_FORMAT_TOVMODULESOURCE_H
#define TOV_FORMAT_TOVMODULESOURCE_H

#include <cstddef>
#include <cstdint>

namespace TOV {
namespace Platform {

class ModuleSource {
public:
    virtual ~ModuleSource() = default;
    // The size of the file in bytes.
    virtual std::uint64_t Size() const = 0;
    // Copies size bytes at offset into pBuffer; false when they are not all there.
    virtual bool Read(std::uint64_t offset, void* pBuffer, std::size_t size) = 0;
};

} // namespace Platform
} // namespace TOV

#endif
