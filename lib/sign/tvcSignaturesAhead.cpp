// tvcSignaturesAhead: checking a scan's signatures from its end on a few threads.
#include "sign/tvcSignaturesAhead.h"

#include <algorithm>
#include <system_error>

#include "platform/tovPlatform.h"
#include "platform/tovPlatformProcess.h"
#include "tovLoadGate.h"

namespace TOV {
namespace Sign {

namespace {

// Below this many files a thread costs more than it saves.
constexpr std::size_t kFilesPerThread = 16;
constexpr std::size_t kMaxThreads = 8;

} // namespace

tvcSignaturesAhead::tvcSignaturesAhead(const std::string& strFolder, const std::vector<std::string>& vecNames,
                                       const tvsTrust& trust)
    : m_strFolder(strFolder), m_vecNames(vecNames), m_Trust(trust),
      m_llBack(static_cast<std::int64_t>(vecNames.size()))
{
    if (trust.ePolicy == tvgOff || !trust.pKeys || trust.pKeys->Count() == 0 || strFolder.empty())
        return;
    // The scan's own thread checks what it reaches first: the others come on top of it.
    const std::size_t uProcessors = Platform::ProcessorCount();
    const std::size_t uThreads =
        std::min({uProcessors > 1 ? uProcessors - 1 : 0, kMaxThreads, vecNames.size() / kFilesPerThread});
    try {
        while (m_vecThreads.size() < uThreads)
            m_vecThreads.emplace_back(&tvcSignaturesAhead::CheckFromTheBack, this);
    } catch (const std::system_error&) {
        // No more threads to be had: those there are do the work, and the scan the rest.
    }
}

tvcSignaturesAhead::~tvcSignaturesAhead()
{
    m_llFront.store(static_cast<std::int64_t>(m_vecNames.size()), std::memory_order_relaxed);
    for (std::thread& thread : m_vecThreads)
        thread.join();
}

void tvcSignaturesAhead::CheckFromTheBack()
{
    Platform::InspectionWindow window;
    window.bRecordTexts = false;
    Platform::HoldScanFolder(window, m_strFolder);
    for (;;) {
        const std::int64_t llIndex = m_llBack.fetch_sub(1, std::memory_order_relaxed) - 1;
        if (llIndex < m_llFront.load(std::memory_order_relaxed))
            return; // the scan is there already
        const std::string strFile = Platform::JoinPath(m_strFolder, m_vecNames[static_cast<std::size_t>(llIndex)]);
        // A rescan finds the checks remembered: a look at the file is all it costs.
        Platform::ModuleInspection state;
        if (Platform::LookAtFile(strFile, state) && IsRemembered(state, m_Trust.pKeys.get()))
            continue;
        // Asked of the gate as the scan will ask it: a file it refuses before its signature is
        // not hashed, and one it lets that far has its check remembered for the scan.
        (void)Gate::Examine(strFile, false, &window, &m_Trust);
    }
}

} // namespace Sign
} // namespace TOV
