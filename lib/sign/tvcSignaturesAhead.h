// tvcSignaturesAhead: a scan's signature checks, done ahead of its loads on a few threads. They
// take the candidates from the last one backwards while the scan loads from the first one
// forwards, each check remembered (Sign::CheckSignature), so that the gate, asked about each
// file in turn, finds most of them checked. It decides nothing: the gate judges every file as
// ever. Reads the files, never maps them. Private to the library.
#ifndef TOV_SIGN_TVCSIGNATURESAHEAD_H
#define TOV_SIGN_TVCSIGNATURESAHEAD_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sign/tovSignatureCheck.h"

namespace TOV {
namespace Sign {

class tvcSignaturesAhead {
public:
    // Starts the threads for the files vecNames of strFolder (absolute) when trust asks for
    // signatures and they are enough to gain by it: as many as the processors this process may
    // use, at most 8, one for every 16 files; none on one processor. The names are the caller's
    // and must outlive this object.
    tvcSignaturesAhead(const std::string& strFolder, const std::vector<std::string>& vecNames, const tvsTrust& trust);
    // Stops the threads and waits for them.
    ~tvcSignaturesAhead();
    tvcSignaturesAhead(const tvcSignaturesAhead&) = delete;
    tvcSignaturesAhead& operator=(const tvcSignaturesAhead&) = delete;

    // The scan is at the file uIndex: the threads leave it and every file before it to the scan.
    void Reached(std::size_t uIndex) { m_llFront.store(static_cast<std::int64_t>(uIndex), std::memory_order_relaxed); }

private:
    void CheckFromTheBack();

    const std::string& m_strFolder;
    const std::vector<std::string>& m_vecNames;
    tvsTrust m_Trust;
    std::atomic<std::int64_t> m_llFront{0};
    std::atomic<std::int64_t> m_llBack;
    std::vector<std::thread> m_vecThreads;
};

} // namespace Sign
} // namespace TOV

#endif
