// Fuzz target: the reading of a module image's needed files and imported names, on its own
// (without the checks before it that a loaded file passes first). Any input must be read
// without a crash or a sanitizer report: a reason for every failure, facts left as they were
// then, and the same facts every time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "format/tovElfDependencies.h"
#include "format/tovMemorySource.h"
#include "format/tvsModuleFacts.h"

namespace {

void Check(bool bPromiseKept)
{
    if (!bPromiseKept)
        __builtin_trap();
}

bool Same(const TOV::tvsModuleFacts& a, const TOV::tvsModuleFacts& b)
{
    return a.bRead == b.bRead && a.uNeeds == b.uNeeds && a.strCxxFile == b.strCxxFile &&
           a.uSanitizerFiles == b.uSanitizerFiles && a.uSanitizerImports == b.uSanitizerImports &&
           a.bOldStringAbi == b.bOldStringAbi && a.bNewStringAbi == b.bNewStringAbi &&
           a.bDebugContainers == b.bDebugContainers && a.bOwnUnwinderSigns == b.bOwnUnwinderSigns &&
           a.uGlibcxx == b.uGlibcxx && a.uCxxabi == b.uCxxabi;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t size)
{
    using namespace TOV;
    Platform::MemorySource source(pData, size);
    tvsModuleFacts first;
    std::string strReason;
    const bool bRead = Platform::ElfDependencyReader(source).Read(first, strReason);
    Check(bRead ? first.bRead : !strReason.empty() && Same(first, tvsModuleFacts()));

    tvsModuleFacts second;
    std::string strSecond;
    Check(Platform::ElfDependencyReader(source).Read(second, strSecond) == bRead && strSecond == strReason &&
          Same(first, second));
    // The rule takes any facts without a crash, with a reason for every refusal.
    std::string strRule;
    const bool bFits = FactsFitHost(tvsNoteContents(), first, tvsHostFacts(), true, false, strRule);
    Check(bFits || !strRule.empty());
    return 0;
}
