// The signature block at a file's end, read from memory: what is found, and every damage.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/tovMemorySource.h"
#include "format/tovSignatureBlock.h"

namespace {

using namespace TOV;
using tvtBytes = std::vector<unsigned char>;

const tvtBytes kModule(1000, 0x5a);
const tvtBytes kSignature = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02};

// Byte i holds i, so a swapped, shifted or dropped byte shows up in the comparison and in the hex
// text, whose 64 digits also pin the id to 32 bytes.
Sign::tvtKeyId KeyId()
{
    Sign::tvtKeyId keyId{};
    for (std::size_t i = 0; i < keyId.size(); ++i)
        keyId[i] = static_cast<unsigned char>(i);
    return keyId;
}

// The block is made for the module's own length, so a good result reports 1000 signed bytes, the
// block itself not counted.
tvtBytes Signed(const tvtBytes& module)
{
    tvtBytes bytes = module;
    const tvtBytes block = Sign::MakeSignatureBlock(module.size(), KeyId(), kSignature);
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

Sign::tvsSignatureBlock Read(const tvtBytes& bytes)
{
    Platform::MemorySource source(bytes.data(), bytes.size());
    return Sign::ReadSignatureBlock(source);
}

// Puts a little-endian number into the trailer at its offset from the trailer's start.
void Poke(tvtBytes& bytes, std::size_t uAt, std::uint64_t value, std::size_t size)
{
    // bytes must hold at least a whole trailer, or this unsigned subtraction wraps and the writes
    // land out of bounds.
    const std::size_t uTrailer = bytes.size() - Sign::kTrailerSize;
    // Lowest byte first: 10 in four bytes becomes 0a 00 00 00. size may be at most 8, the width of
    // value.
    for (std::size_t i = 0; i < size; ++i)
        bytes[uTrailer + uAt + i] = static_cast<unsigned char>(value >> (8 * i));
}

TEST(tovSignatureBlockTest, ReadsWhatWasMade)
{
    const Sign::tvsSignatureBlock block = Read(Signed(kModule));
    // Stops here when no block is found, since the fields below would only add misleading
    // failures.
    ASSERT_EQ(Sign::kBlock, block.eFound) << block.strReason;
    EXPECT_EQ(kModule.size(), block.uSignedSize);
    EXPECT_EQ(KeyId(), block.KeyId);
    EXPECT_EQ(kSignature, block.vecSignature);
    EXPECT_EQ("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", Sign::KeyIdText(block.KeyId));
}

struct tvsBlockCase {
    const char* pszName;
    // Gets an already signed module and changes it in place; a row's lambda can't capture
    // anything, as it must convert to a plain function pointer.
    void (*pfnSpoil)(tvtBytes&);
    Sign::eBlock eExpected;
    const char* pszReason; // a part of the reason
};

// Rows that disturb the file's last bytes expect kNoBlock; rows that leave them intact but break
// what they describe expect kDamaged. Poke's offsets are 0 for the signed length, 8 for the block
// size, 12 for the version and 14 for the algorithm. The length ~0 would wrap to a small number if
// a block size were added to it, and must still be refused.
const tvsBlockCase kCases[] = {
    {"Unsigned", [](tvtBytes& bytes) { bytes = kModule; }, Sign::kNoBlock, ""},
    {"Empty", [](tvtBytes& bytes) { bytes.clear(); }, Sign::kNoBlock, ""},
    {"OnlyTheMagic", [](tvtBytes& bytes) { bytes.assign(Sign::kMagic, Sign::kMagic + 8); }, Sign::kNoBlock, ""},
    {"TruncatedAtTheEnd", [](tvtBytes& bytes) { bytes.pop_back(); }, Sign::kNoBlock, ""},
    {"AppendedAfterSigning", [](tvtBytes& bytes) { bytes.push_back('x'); }, Sign::kNoBlock, ""},
    {"ShortenedInside",
     [](tvtBytes& bytes) {
         // Takes out two bytes just before the trailer, whose lengths now add up to two more than
         // the file has.
         bytes.erase(bytes.end() - Sign::kTrailerSize - 3, bytes.end() - Sign::kTrailerSize - 1);
     },
     Sign::kDamaged, "bytes added or removed after signing"},
    {"ClaimsMoreThanTheFile", [](tvtBytes& bytes) { Poke(bytes, 0, 1u << 30, 8); }, Sign::kDamaged,
     "claims more bytes"},
    {"SignedLengthOverflows", [](tvtBytes& bytes) { Poke(bytes, 0, ~0ULL, 8); }, Sign::kDamaged, "claims more bytes"},
    {"BlockTooSmall", [](tvtBytes& bytes) { Poke(bytes, 8, 10, 4); }, Sign::kDamaged, "a block of 10 bytes"},
    {"BlockTooLarge", [](tvtBytes& bytes) { Poke(bytes, 8, 0xFFFFFFFF, 4); }, Sign::kDamaged, "a block of"},
    {"OtherVersion", [](tvtBytes& bytes) { Poke(bytes, 12, 2, 2); }, Sign::kDamaged, "version 2"},
    {"OtherAlgorithm", [](tvtBytes& bytes) { Poke(bytes, 14, 7, 2); }, Sign::kDamaged, "algorithm 7"},
    {"TwoBlocks",
     [](tvtBytes& bytes) {
         // Made for the size including the first block, so the outer block is consistent in itself
         // and only the inner one gives the file away.
         const tvtBytes block = Sign::MakeSignatureBlock(bytes.size(), KeyId(), kSignature);
         bytes.insert(bytes.end(), block.begin(), block.end());
     },
     Sign::kDamaged, "two signature blocks"},
    {"FileOfTrailerOnly", [](tvtBytes& bytes) { bytes.erase(bytes.begin(), bytes.end() - Sign::kTrailerSize); },
     Sign::kDamaged, "claims more bytes"},
};

class tovSignatureBlockCases : public ::testing::TestWithParam<tvsBlockCase> {};

TEST_P(tovSignatureBlockCases, FindsOrRefusesTheBlock)
{
    // Each row spoils a fresh copy, so no damage carries over to the next.
    tvtBytes bytes = Signed(kModule);
    GetParam().pfnSpoil(bytes);
    const Sign::tvsSignatureBlock block = Read(bytes);
    EXPECT_EQ(GetParam().eExpected, block.eFound) << block.strReason;
    EXPECT_NE(std::string::npos, block.strReason.find(GetParam().pszReason)) << block.strReason;
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, tovSignatureBlockCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<tvsBlockCase>& info) { return info.param.pszName; });

} // namespace
