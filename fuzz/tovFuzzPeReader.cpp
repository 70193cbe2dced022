// Fuzz target: the reader of Windows modules, built on any system. Any input must be judged, for
// a process of either class, and its import names read without a crash, a sanitizer report or a
// broken promise of the declaration: a reason for every refusal, only the four export bits, no
// file identity, code ranges that do not wrap, an MZ header under every loadable image, import
// names that are texts of 1 to 259 bytes, and the same answers every time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/tovMemorySource.h"
#include "format/tovPeReader.h"

namespace {

using namespace TOV::Platform;

void Check(bool bPromiseKept)
{
    if (!bPromiseKept)
        __builtin_trap();
}

constexpr PeTarget g_aTargets[] = {
    {Pe::kMachineAmd64, Pe::kOptionalMagic32Plus, "x86-64", "PE32+"},
    {Pe::kMachineI386, Pe::kOptionalMagic32, "x86", "PE32"},
};

bool SameVerdict(const ModuleInspection& first, const ModuleInspection& second)
{
    if (first.bLoadable != second.bLoadable || first.uExports != second.uExports ||
        first.strReason != second.strReason || first.vecCode.size() != second.vecCode.size())
        return false;
    for (std::size_t i = 0; i < first.vecCode.size(); ++i) {
        if (first.vecCode[i].uStart != second.vecCode[i].uStart || first.vecCode[i].uSize != second.vecCode[i].uSize)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t size)
{
    MemorySource source(pData, size);
    for (const PeTarget& target : g_aTargets) {
        const ModuleInspection first = PeReader(source).Inspect(target);
        Check(first.bLoadable || !first.strReason.empty());
        Check((first.uExports & ~(kExportsGetInfo | kExportsInitialize | kExportsRun | kExportsShutdown)) == 0);
        Check(first.uVolume == 0 && first.uFileIndex == 0);
        for (const ImageRange& range : first.vecCode)
            Check(range.uStart + range.uSize >= range.uStart);
        Check(!first.bLoadable || (size >= 64 && std::memcmp(pData, "MZ", 2) == 0));
        Check(SameVerdict(first, PeReader(source).Inspect(target)));
    }

    const std::vector<std::string> vecNames = PeReader(source).ImportedModuleNames();
    Check(vecNames.size() <= 4096);
    for (const std::string& strName : vecNames)
        Check(!strName.empty() && strName.size() < 260 && strName.find('\0') == std::string::npos);
    Check(PeReader(source).ImportedModuleNames() == vecNames);
    return 0;
}
