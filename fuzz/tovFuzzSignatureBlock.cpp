// Fuzz target: the reader of the signature block at a file's end. Any input must be read without
// a crash, a sanitizer report or a broken promise of the declaration: no reason without a
// refusal and one for every refusal, a block's lengths that add up to the file, a signature
// within its bound, the block made again from its fields equal to the file's end, and the same
// answer every time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/tovMemorySource.h"
#include "format/tovSignatureBlock.h"

namespace {

void Check(bool bPromiseKept)
{
    if (!bPromiseKept)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t size)
{
    using namespace TOV;
    Platform::MemorySource source(pData, size);
    const Sign::tvsSignatureBlock block = Sign::ReadSignatureBlock(source);
    Platform::MemorySource again(pData, size);
    const Sign::tvsSignatureBlock second = Sign::ReadSignatureBlock(again);
    Check(block.eFound == second.eFound && block.strReason == second.strReason &&
          block.uSignedSize == second.uSignedSize && block.vecSignature == second.vecSignature);
    Check((block.eFound == Sign::kDamaged) == !block.strReason.empty());
    if (block.eFound != Sign::kBlock)
        return 0;
    Check(!block.vecSignature.empty() && block.vecSignature.size() <= Sign::kMaxSignatureSize);
    const std::vector<unsigned char> made =
        Sign::MakeSignatureBlock(block.uSignedSize, block.KeyId, block.vecSignature);
    Check(block.uSignedSize + made.size() == size);
    Check(std::memcmp(made.data(), pData + block.uSignedSize, made.size()) == 0);
    return 0;
}
