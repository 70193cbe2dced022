// tvcInlineVector: a vector of plain values whose first N live inside the object, so that the
// usual few cost no heap block; more than N move, all together, into a std::vector.
#ifndef TOV_TVCINLINEVECTOR_H
#define TOV_TVCINLINEVECTOR_H

#include <cstddef>
#include <type_traits>
#include <vector>

namespace TOV {

// Contiguous in both forms (data() to data() + size()). Only for trivially copyable values:
// the inline part is copied as bytes and never destroyed one by one.
template <class T, std::size_t N> class tvcInlineVector {
    static_assert(std::is_trivially_copyable<T>::value, "inline values are copied as bytes");
    static_assert(N > 0, "an inline capacity of none is a std::vector");

public:
    static constexpr std::size_t kInline = N;

    tvcInlineVector() = default;
    tvcInlineVector(const tvcInlineVector&) = default;
    tvcInlineVector& operator=(const tvcInlineVector&) = default;
    // A moved-from vector is empty, whichever form it had.
    tvcInlineVector(tvcInlineVector&& other) noexcept
        : m_vecSpilled(std::move(other.m_vecSpilled)), m_nSize(other.m_nSize), m_bSpilled(other.m_bSpilled)
    {
        if (!m_bSpilled)
            CopyInline(other);
        other.Reset();
    }
    tvcInlineVector& operator=(tvcInlineVector&& other) noexcept
    {
        if (this != &other) {
            m_vecSpilled = std::move(other.m_vecSpilled);
            m_nSize = other.m_nSize;
            m_bSpilled = other.m_bSpilled;
            if (!m_bSpilled)
                CopyInline(other);
            other.Reset();
        }
        return *this;
    }

    std::size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }
    // true once the values have outgrown the inline part (they stay on the heap until clear()).
    bool spilled() const { return m_bSpilled; }

    T* data() { return m_bSpilled ? m_vecSpilled.data() : m_aInline; }
    const T* data() const { return m_bSpilled ? m_vecSpilled.data() : m_aInline; }
    T* begin() { return data(); }
    T* end() { return data() + m_nSize; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + m_nSize; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[m_nSize - 1]; }
    const T& back() const { return data()[m_nSize - 1]; }

    void push_back(const T& value)
    {
        if (!m_bSpilled && m_nSize < N) {
            m_aInline[m_nSize++] = value;
            return;
        }
        const T copy = value; // value may lie in the inline part that Spill() leaves behind
        Spill();
        m_vecSpilled.push_back(copy);
        ++m_nSize;
    }
    // New values are value-initialised, as std::vector's.
    void resize(std::size_t count)
    {
        if (!m_bSpilled && count <= N) {
            for (std::size_t i = m_nSize; i < count; ++i)
                m_aInline[i] = T();
        } else {
            Spill();
            m_vecSpilled.resize(count);
        }
        m_nSize = count;
    }
    void clear() { Reset(); }

private:
    void Spill()
    {
        if (m_bSpilled)
            return;
        m_vecSpilled.assign(m_aInline, m_aInline + m_nSize);
        m_bSpilled = true;
    }
    void CopyInline(const tvcInlineVector& other)
    {
        for (std::size_t i = 0; i < m_nSize; ++i)
            m_aInline[i] = other.m_aInline[i];
    }
    void Reset()
    {
        m_vecSpilled.clear();
        m_nSize = 0;
        m_bSpilled = false;
    }

    T m_aInline[N]{};
    std::vector<T> m_vecSpilled; ///< every value, once spilled
    std::size_t m_nSize = 0;
    bool m_bSpilled = false;
};

} // namespace TOV

#endif
