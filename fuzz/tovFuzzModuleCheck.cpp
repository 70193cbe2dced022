// Fuzz target: the inspection of a module image before anything is loaded. Any input must be
// judged without a crash, a sanitizer report or a broken promise of the declaration: a reason
// for every refusal, only the four export bits, no file identity for an image, code ranges that
// do not wrap, an ELF header under every loadable image, and the same verdict every time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/tovPlatform.h"

namespace {

void Check(bool bPromiseKept)
{
    if (!bPromiseKept)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t size)
{
    using namespace TOV::Platform;
    const ModuleInspection first = InspectModuleImage(pData, size);
    Check(first.bLoadable || !first.strReason.empty());
    Check((first.uExports & ~(kExportsGetInfo | kExportsInitialize | kExportsRun | kExportsShutdown)) == 0);
    Check(first.uVolume == 0 && first.uFileIndex == 0);
    for (const ImageRange& range : first.vecCode)
        Check(range.uStart + range.uSize >= range.uStart);
    // The smallest ELF header is the 32-bit one, 52 bytes.
    Check(!first.bLoadable || (size >= 52 && std::memcmp(pData, "\177ELF", 4) == 0));

    const ModuleInspection second = InspectModuleImage(pData, size);
    Check(second.bLoadable == first.bLoadable && second.uExports == first.uExports &&
          second.strReason == first.strReason && second.vecCode.size() == first.vecCode.size());
    for (std::size_t i = 0; i < first.vecCode.size(); ++i)
        Check(second.vecCode[i].uStart == first.vecCode[i].uStart &&
              second.vecCode[i].uSize == first.vecCode[i].uSize);
    return 0;
}
