// tvcTextRun: one run of a text plug-in, input text in argument 0 and output buffer in argument 1.
#ifndef TOV_EXAMPLES_TVCTEXTRUN_H
#define TOV_EXAMPLES_TVCTEXTRUN_H

#include <cstddef>
#include <cstring>

#include <tov/tvcPluginArgs.h>

// Header-only so that each text plug-in compiles its own copy; it defines no static data.
class tvcTextRun {
public:
    // Accepts a list of exactly two non-null entries, the input text (zero-terminated, n bytes)
    // and an output buffer of at least n + 1 bytes, and then sets those n + 1 bytes to zero.
    // Any other list is refused and nothing is written. Reads the list under its own lock, one
    // call at a time; it holds no lock afterwards.
    explicit tvcTextRun(const TOV::tvcPluginArgs* pArgs)
    {
        if (pArgs == nullptr || pArgs->GetCount() != 2)
            return;
        void* pInput = nullptr;
        void* pOutput = nullptr;
        // A list emptied by another thread meanwhile leaves the pointers null.
        pArgs->GetArg(0, &pInput);
        pArgs->GetArg(1, &pOutput);
        if (pInput == nullptr || pOutput == nullptr)
            return;
        m_pInput = static_cast<const unsigned char*>(pInput);
        m_pOutput = static_cast<unsigned char*>(pOutput);
        m_nLength = std::strlen(static_cast<const char*>(pInput));
        std::memset(m_pOutput, 0, m_nLength + 1);
    }

    tvcTextRun(const tvcTextRun&) = delete;
    tvcTextRun& operator=(const tvcTextRun&) = delete;

    // false when the list was refused; then nothing may be written.
    bool IsAccepted() const { return m_pOutput != nullptr; }

    // Output byte i is pfnMap applied to input byte i.
    void MapBytes(unsigned char (*pfnMap)(unsigned char))
    {
        for (std::size_t i = 0; i < m_nLength; ++i)
            m_pOutput[i] = pfnMap(m_pInput[i]);
    }

    // Writes the input reversed byte by byte, except that a carriage return and the byte after
    // it come out as CR LF at their mirrored place, in reading order. onOrdinaryByte is called
    // after every byte copied on its own.
    template <typename OnOrdinaryByte> void Flip(OnOrdinaryByte onOrdinaryByte)
    {
        std::size_t r = 0;
        while (r < m_nLength) {
            const std::size_t w = m_nLength - 1 - r; // the mirrored place of r
            if (m_pInput[r] != '\r') {
                m_pOutput[w] = m_pInput[r];
                r += 1;
                onOrdinaryByte();
            } else if (w == 0) {
                // A carriage return as the very last byte has no room for its pair inside the
                // buffer: it stays a lone carriage return, so the result keeps its n bytes.
                m_pOutput[0] = '\r';
                r += 1;
            } else {
                m_pOutput[w] = '\n';
                m_pOutput[w - 1] = '\r';
                r += 2;
            }
        }
    }

private:
    const unsigned char* m_pInput = nullptr;
    unsigned char* m_pOutput = nullptr;
    std::size_t m_nLength = 0;
};

#endif
