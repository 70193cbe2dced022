// HeldFile: the sole owner of one open file of the platform (a descriptor or a handle), closed
// when the owner goes. Move-only, and no heap block of its own. Portable: the platform layer
// supplies the close.
#ifndef TOV_TOVHELDFILE_H
#define TOV_TOVHELDFILE_H

#include <cstdint>

namespace TOV {
namespace Platform {

// Closes what a HeldFile owned: the platform's close of a descriptor or handle.
void CloseHeldFile(std::intptr_t value);

class HeldFile {
public:
    // -1: no descriptor and no handle is ever that value.
    static constexpr std::intptr_t kNone = -1;

    HeldFile() = default;
    explicit HeldFile(std::intptr_t value) : m_Value(value) {}
    ~HeldFile() { Close(); }
    HeldFile(HeldFile&& other) noexcept : m_Value(other.m_Value) { other.m_Value = kNone; }
    HeldFile& operator=(HeldFile&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_Value = other.m_Value;
            other.m_Value = kNone;
        }
        return *this;
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    explicit operator bool() const { return m_Value != kNone; }
    // The descriptor or handle, kNone when none is held; still owned here.
    std::intptr_t Value() const { return m_Value; }

private:
    void Close()
    {
        if (m_Value != kNone)
            CloseHeldFile(m_Value);
        m_Value = kNone;
    }

    std::intptr_t m_Value = kNone;
};

} // namespace Platform
} // namespace TOV

#endif
