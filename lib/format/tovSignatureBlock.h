// tovSignatureBlock: the maker's signature appended to a module file, found from the file's end.
//
// A signed file is the module's own bytes followed by one block, which neither loader reads:
//
//   the module's bytes          every byte the signature covers (the signed length)
//   key id            32 bytes  SHA-256 of the signing key's public key (SubjectPublicKeyInfo, DER)
//   signature         n bytes   ECDSA P-256 over SHA-256 of the signed bytes, DER (X9.62)
//   trailer           24 bytes  signed length (8), block length (4, key id to trailer's end),
//                               version (2), algorithm (2), magic "tovsign\n" (8)
//
// Numbers are little-endian. The trailer's lengths must agree with the file's size exactly, so
// a block that claims more bytes than the file holds, or a file appended to after signing, is
// damaged rather than read somewhere else; a block right before the block (signed twice) is
// refused. Portable: reads through a ModuleSource.
#ifndef TOV_FORMAT_TOVSIGNATUREBLOCK_H
#define TOV_FORMAT_TOVSIGNATUREBLOCK_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/tovModuleSource.h"

namespace TOV {
namespace Sign {

constexpr std::size_t kKeyIdSize = 32;
constexpr std::size_t kTrailerSize = 24;
constexpr std::size_t kMaxSignatureSize = 128; // a DER P-256 signature takes at most 72
constexpr std::uint16_t kBlockVersion = 1;
constexpr std::uint16_t kAlgorithmEcdsaP256Sha256 = 1;
constexpr char kMagic[8] = {'t', 'o', 'v', 's', 'i', 'g', 'n', '\n'};

using tvtKeyId = std::array<unsigned char, kKeyIdSize>;

// What the end of a file holds.
enum eBlock {
    kNoBlock, // the file does not end with a signature block
    kBlock,   // one well-formed block: the fields of tvsSignatureBlock hold it
    kDamaged  // something like a block that cannot be read: the reason says why
};

struct tvsSignatureBlock {
    eBlock eFound = kNoBlock;
    std::string strReason;         // kDamaged: why
    std::uint64_t uSignedSize = 0; // the bytes from the start that the signature covers
    tvtKeyId KeyId{};
    std::vector<unsigned char> vecSignature; // DER
};

// Reads the block at the end of source.
tvsSignatureBlock ReadSignatureBlock(Platform::ModuleSource& source);

// The block that signs uSignedSize bytes with the key keyId: what a signer appends.
std::vector<unsigned char> MakeSignatureBlock(std::uint64_t uSignedSize, const tvtKeyId& keyId,
                                              const std::vector<unsigned char>& vecSignature);

// The key id as 64 lower-case hex digits.
std::string KeyIdText(const tvtKeyId& keyId);

} // namespace Sign
} // namespace TOV

#endif
