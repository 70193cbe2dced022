// tovSignatureBlock: reading and making the signature block at a module file's end.
#include "format/tovSignatureBlock.h"

#include <cstring>

#include "format/tovModuleCheckReasons.h"

namespace TOV {
namespace Sign {

namespace {

// Starts at the highest address and works down, so the result does not depend on the host's byte
// order. The bytes 18 00 (hex) give 0x00 first, then 0x0018 = 24. size must be at most 8, or the
// upper bytes are shifted out.
std::uint64_t Little(const unsigned char* p, std::size_t size)
{
    std::uint64_t value = 0;
    // The test runs before the decrement, so the unsigned index reaches 0 without wrapping.
    for (std::size_t i = size; i-- > 0;)
        value = (value << 8) | p[i];
    return value;
}

// The inverse of Little: the low byte goes first, and bytes of value above size are dropped.
void PutLittle(std::vector<unsigned char>& out, std::uint64_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Starts from a fresh block, so a refusal never carries fields that were already read.
tvsSignatureBlock Damaged(std::string strWhy)
{
    tvsSignatureBlock block;
    block.eFound = kDamaged;
    block.strReason = Platform::Reason::DamagedSignature(strWhy);
    return block;
}

// true when the trailer at uEnd - kTrailerSize carries the magic.
bool MagicEndsAt(Platform::ModuleSource& source, std::uint64_t uEnd)
{
    unsigned char aMagic[sizeof kMagic];
    // The size test must come first: for a file of fewer than 8 bytes the subtraction would wrap.
    return uEnd >= kTrailerSize && source.Read(uEnd - sizeof kMagic, aMagic, sizeof aMagic) &&
           std::memcmp(aMagic, kMagic, sizeof kMagic) == 0;
}

} // namespace

tvsSignatureBlock ReadSignatureBlock(Platform::ModuleSource& source)
{
    const std::uint64_t uSize = source.Size();
    if (!MagicEndsAt(source, uSize))
        return tvsSignatureBlock();
    unsigned char aTrailer[kTrailerSize];
    if (!source.Read(uSize - kTrailerSize, aTrailer, sizeof aTrailer))
        return Damaged("its trailer cannot be read");
    const std::uint64_t uSignedSize = Little(aTrailer, 8);
    const std::uint64_t uBlockSize = Little(aTrailer + 8, 4);
    const auto uVersion = static_cast<std::uint16_t>(Little(aTrailer + 12, 2));
    const auto uAlgorithm = static_cast<std::uint16_t>(Little(aTrailer + 14, 2));
    if (uVersion != kBlockVersion)
        return Damaged("version " + std::to_string(uVersion) + ", this library reads version " +
                       std::to_string(kBlockVersion));
    if (uAlgorithm != kAlgorithmEcdsaP256Sha256)
        return Damaged("algorithm " + std::to_string(uAlgorithm) + " is unknown");
    // Accepts 57 (32 + 24 + 1) to 184 (32 + 24 + 128) bytes. The lower bound keeps the subtraction
    // that sizes the signature from wrapping, the upper one limits the allocation.
    if (uBlockSize < kKeyIdSize + kTrailerSize + 1 || uBlockSize > kKeyIdSize + kTrailerSize + kMaxSignatureSize)
        return Damaged("a block of " + std::to_string(uBlockSize) + " bytes");
    // Bounds the signed length before the sum below, where a claim near 2^64 could wrap round to
    // the file's size.
    if (uBlockSize > uSize || uSignedSize > uSize)
        return Damaged("it claims more bytes than the file's " + std::to_string(uSize));
    // With 1000 signed bytes and a block of 126, the file must hold 1126; ten bytes cut from the
    // module leave 1116 and are refused here.
    if (uSignedSize + uBlockSize != uSize)
        return Damaged("it signs " + std::to_string(uSignedSize) + " bytes and takes " +
                       std::to_string(uBlockSize) + ", but the file holds " + std::to_string(uSize) +
                       " (bytes added or removed after signing)");
    tvsSignatureBlock block;
    block.uSignedSize = uSignedSize;
    block.vecSignature.resize(static_cast<std::size_t>(uBlockSize) - kKeyIdSize - kTrailerSize);
    if (!source.Read(uSignedSize, block.KeyId.data(), kKeyIdSize) ||
        !source.Read(uSignedSize + kKeyIdSize, block.vecSignature.data(), block.vecSignature.size()))
        return Damaged("its fields cannot be read");
    // The signed bytes themselves end in a magic, so the block just read is dropped for a refusal.
    if (MagicEndsAt(source, uSignedSize)) {
        tvsSignatureBlock twice;
        twice.eFound = kDamaged;
        twice.strReason = Platform::Reason::kTwoSignatures;
        return twice;
    }
    block.eFound = kBlock;
    return block;
}

// The fields are appended in the order ReadSignatureBlock expects. The signature's length is not
// checked here: the reader accepts 1 to 128 bytes.
std::vector<unsigned char> MakeSignatureBlock(std::uint64_t uSignedSize, const tvtKeyId& keyId,
                                              const std::vector<unsigned char>& vecSignature)
{
    std::vector<unsigned char> out(keyId.begin(), keyId.end());
    out.insert(out.end(), vecSignature.begin(), vecSignature.end());
    PutLittle(out, uSignedSize, 8);
    // Counts the key id and the trailer too: a 70-byte signature gives 32 + 70 + 24 = 126.
    PutLittle(out, kKeyIdSize + vecSignature.size() + kTrailerSize, 4);
    PutLittle(out, kBlockVersion, 2);
    PutLittle(out, kAlgorithmEcdsaP256Sha256, 2);
    out.insert(out.end(), kMagic, kMagic + sizeof kMagic);
    return out;
}

// The high half of each byte comes first and leading zeros stay, so 0x0a gives "0a".
std::string KeyIdText(const tvtKeyId& keyId)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string strText;
    for (unsigned char byte : keyId) {
        strText += kDigits[byte >> 4];
        strText += kDigits[byte & 15];
    }
    return strText;
}

} // namespace Sign
} // namespace TOV
