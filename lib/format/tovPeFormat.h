// The parts of the PE file format that the reader of Windows modules reads, declared here so
// that the reader builds (and is tested and fuzzed) on any system, not only against <windows.h>.
#ifndef TOV_FORMAT_TOVPEFORMAT_H
#define TOV_FORMAT_TOVPEFORMAT_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace TOV {
namespace Platform {
namespace Pe {

// A little-endian number as the file holds it. Decoded byte by byte, so that it reads the same
// on a host of either byte order; of alignment 1, so that the structures below have the file's
// layout without any packing pragma and are read in one piece.
template <class T> class LittleEndian {
public:
    operator T() const
    {
        T value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;)
            value = static_cast<T>((value << 8) | m_abBytes[i]);
        return value;
    }

private:
    unsigned char m_abBytes[sizeof(T)];
};
using U16 = LittleEndian<std::uint16_t>;
using U32 = LittleEndian<std::uint32_t>;
using U64 = LittleEndian<std::uint64_t>;

constexpr std::uint16_t kDosSignature = 0x5A4D;   // "MZ"
constexpr std::uint32_t kNtSignature = 0x00004550; // "PE\0\0"

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMachineArm64 = 0xAA64;

constexpr std::uint16_t kFileExecutableImage = 0x0002;
constexpr std::uint16_t kFileDll = 0x2000;

constexpr std::uint16_t kOptionalMagic32 = 0x010B;   // PE32
constexpr std::uint16_t kOptionalMagic32Plus = 0x020B; // PE32+

constexpr std::size_t kDirectoryCount = 16;
constexpr std::size_t kDirectoryExport = 0;
constexpr std::size_t kDirectoryImport = 1;

constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::size_t kShortNameSize = 8;

// The section of tov's build note; a Windows build's tovPlatformConfig.h names the same.
constexpr char kNoteSection[kShortNameSize + 1] = ".tovnote";

struct DosHeader {
    U16 e_magic;
    unsigned char abStub[58]; // the fields of DOS, which the loader ignores
    U32 e_lfanew;             // where the NT signature is
};

struct FileHeader {
    U16 Machine;
    U16 NumberOfSections;
    U32 TimeDateStamp;
    U32 PointerToSymbolTable;
    U32 NumberOfSymbols;
    U16 SizeOfOptionalHeader;
    U16 Characteristics;
};

struct DataDirectory {
    U32 VirtualAddress;
    U32 Size;
};

// The optional header of either class: Wide is U32 in PE32 and U64 in PE32+.
template <class Wide> struct OptionalHeader {
    U16 Magic;
    unsigned char MajorLinkerVersion;
    unsigned char MinorLinkerVersion;
    U32 SizeOfCode;
    U32 SizeOfInitializedData;
    U32 SizeOfUninitializedData;
    U32 AddressOfEntryPoint;
    U32 BaseOfCode;
    // PE32: BaseOfData and a 4-byte ImageBase; PE32+: an 8-byte ImageBase. Neither is read.
    unsigned char abImageBase[8];
    U32 SectionAlignment;
    U32 FileAlignment;
    U16 MajorOperatingSystemVersion;
    U16 MinorOperatingSystemVersion;
    U16 MajorImageVersion;
    U16 MinorImageVersion;
    U16 MajorSubsystemVersion;
    U16 MinorSubsystemVersion;
    U32 Win32VersionValue;
    U32 SizeOfImage;
    U32 SizeOfHeaders;
    U32 CheckSum;
    U16 Subsystem;
    U16 DllCharacteristics;
    Wide SizeOfStackReserve;
    Wide SizeOfStackCommit;
    Wide SizeOfHeapReserve;
    Wide SizeOfHeapCommit;
    U32 LoaderFlags;
    U32 NumberOfRvaAndSizes;
    DataDirectory aDataDirectory[kDirectoryCount];
};
using OptionalHeader32 = OptionalHeader<U32>;
using OptionalHeader32Plus = OptionalHeader<U64>;

struct SectionHeader {
    char Name[kShortNameSize]; // zero-padded, not zero-ended when eight characters long
    U32 VirtualSize;
    U32 VirtualAddress;
    U32 SizeOfRawData;
    U32 PointerToRawData;
    U32 PointerToRelocations;
    U32 PointerToLinenumbers;
    U16 NumberOfRelocations;
    U16 NumberOfLinenumbers;
    U32 Characteristics;
};

struct ExportDirectory {
    U32 Characteristics;
    U32 TimeDateStamp;
    U16 MajorVersion;
    U16 MinorVersion;
    U32 Name;
    U32 Base;
    U32 NumberOfFunctions;
    U32 NumberOfNames;
    U32 AddressOfFunctions;
    U32 AddressOfNames;
    U32 AddressOfNameOrdinals;
};

struct ImportDescriptor {
    U32 OriginalFirstThunk;
    U32 TimeDateStamp;
    U32 ForwarderChain;
    U32 Name;
    U32 FirstThunk;
};

// The sizes the format defines: a field declared wrong would shift every field after it.
static_assert(sizeof(DosHeader) == 64 && offsetof(DosHeader, e_lfanew) == 0x3C, "DOS header");
static_assert(sizeof(FileHeader) == 20, "file header");
static_assert(sizeof(OptionalHeader32) == 224 && offsetof(OptionalHeader32, aDataDirectory) == 96, "PE32");
static_assert(sizeof(OptionalHeader32Plus) == 240 && offsetof(OptionalHeader32Plus, aDataDirectory) == 112,
              "PE32+");
static_assert(offsetof(OptionalHeader32, SizeOfImage) == 56 && offsetof(OptionalHeader32Plus, SizeOfImage) == 56,
              "SizeOfImage");
static_assert(sizeof(SectionHeader) == 40 && offsetof(SectionHeader, Characteristics) == 36, "section header");
static_assert(sizeof(ExportDirectory) == 40, "export directory");
static_assert(sizeof(ImportDescriptor) == 20, "import descriptor");
static_assert(std::is_trivially_copyable<SectionHeader>::value, "read by copying its bytes");

} // namespace Pe
} // namespace Platform
} // namespace TOV

#endif
