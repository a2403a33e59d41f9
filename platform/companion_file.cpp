/*
 * Lays out a version-carrying Windows library image at fixed offsets and returns it as a string of
 * bytes, without writing any file. The header and resource-tree offsets are chained constants, so
 * a changed size shifts what follows it. MakeWindowsVersionFile sizes a zeroed Image from them,
 * fills in the headers, the section entry and the resource tree, copies in the record from
 * BuildVersionRecord and finally moves the bytes out.
 */
#include "platform/companion_file.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/version/version_record.h"

namespace vak {
namespace {

// A 32-bit Windows library image with no code: the headers, then one
// resource section whose only resource is the version record. Windows
// accepts it as a data file, which is all its version reader loads.
constexpr uint32_t kNewHeaderAt = 0x40;
constexpr uint32_t kCoffAt = kNewHeaderAt + 4;
constexpr uint32_t kCoffSize = 20;
constexpr uint32_t kOptionalAt = kCoffAt + kCoffSize;
// 96 fixed bytes plus 16 data directories of 8 bytes, so it must change together with
// kDataDirectoryCount.
constexpr uint32_t kOptionalSize = 224;
constexpr uint32_t kSectionTableAt = kOptionalAt + kOptionalSize;
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
// The section table starts at 68 + 20 + 224 = 312 and its one 40-byte entry ends at 352, so the
// headers fit in a single 512-byte file unit.
constexpr uint32_t kHeadersSize = kFileAlignment;
constexpr uint32_t kResourceRva = kSectionAlignment;
constexpr uint32_t kImageBase = 0x10000000;

constexpr uint32_t kMachineI386 = 0x14C;
constexpr uint32_t kCharacteristicsDll = 0x0002 | 0x0100 | 0x2000;  // executable, 32-bit, DLL
constexpr uint32_t kOptionalMagicPe32 = 0x10B;
constexpr uint32_t kSubsystemGui = 2;
constexpr uint32_t kOsVersionMajor = 4;
constexpr uint32_t kDataDirectoryCount = 16;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kStackReserve = 0x100000;
constexpr uint32_t kStackCommit = 0x1000;
constexpr uint32_t kHeapReserve = 0x100000;
constexpr uint32_t kHeapCommit = 0x1000;
constexpr uint32_t kSectionReadableData = 0x00000040 | 0x40000000;

// The resource tree, offsets inside the resource section: type RT_VERSION →
// name 1 → language 0x0409 → data entry → record.
constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kVersionResourceName = 1;
constexpr uint32_t kLanguageEnglishUs = 0x0409;
constexpr uint32_t kDirectoryWithOneEntry = 16 + 8;
constexpr uint32_t kNameDirectoryAt = kDirectoryWithOneEntry;
constexpr uint32_t kLanguageDirectoryAt = 2 * kDirectoryWithOneEntry;
constexpr uint32_t kDataEntryAt = 3 * kDirectoryWithOneEntry;
constexpr uint32_t kRecordAt = kDataEntryAt + 16;
// Set in an entry's target when it leads to another directory; clear when it leads to a data
// entry.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr uint32_t kResourceSectionSize = kRecordAt + kVersionRecordSize;

// Rounds up to a multiple: with 0x200, 0x201 becomes 0x400, while 0x200 and 0 stay as they are.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Writes are little-endian and offsets are not checked, so callers must stay within the size given
// at construction.
class Image {
 public:
  explicit Image(std::size_t size) : bytes_(size, '\0') {}
  void Put16(uint32_t at, uint32_t value) {
    bytes_[at] = static_cast<char>(value & 0xFF);
    bytes_[at + 1] = static_cast<char>((value >> 8) & 0xFF);
  }
  void Put32(uint32_t at, uint32_t value) {
    Put16(at, value & 0xFFFF);
    Put16(at + 2, value >> 16);
  }
  void PutBytes(uint32_t at, const void* data, std::size_t size) {
    bytes_.replace(at, size, static_cast<const char*>(data), size);
  }
  // A resource directory with a single entry naming `id`.
  void PutDirectory(uint32_t at, uint32_t id, uint32_t target) {
    // The count of named entries at +12 stays zero, so readers take this entry as an id.
    Put16(at + 14, 1);  // one entry with a numeric id
    Put32(at + 16, id);
    Put32(at + 20, target);
  }
  // Empties the image, so it must be the last call.
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

}  // namespace

// ReadVersionRecord returns each part from 16 bits, so only values 0 to 65535 can be read back
// unchanged.
std::string MakeWindowsVersionFile(int major, int minor, int release, int build) {
  const uint32_t rawSize = AlignUp(kResourceSectionSize, kFileAlignment);
  // Header fields not set below, such as the entry point, rely on this zero fill.
  Image image(kHeadersSize + rawSize);

  image.PutBytes(0, "MZ", 2);
  image.Put32(0x3C, kNewHeaderAt);
  // The length is explicit because the signature contains zero bytes.
  image.PutBytes(kNewHeaderAt, "PE\0\0", 4);

  image.Put16(kCoffAt, kMachineI386);
  image.Put16(kCoffAt + 2, 1);  // one section
  image.Put16(kCoffAt + 16, kOptionalSize);
  image.Put16(kCoffAt + 18, kCharacteristicsDll);

  const uint32_t o = kOptionalAt;
  image.Put16(o, kOptionalMagicPe32);
  image.Put32(o + 8, rawSize);  // initialised data
  image.Put32(o + 20, kResourceRva);  // base of code
  image.Put32(o + 24, kResourceRva);  // base of data
  image.Put32(o + 28, kImageBase);
  image.Put32(o + 32, kSectionAlignment);
  image.Put32(o + 36, kFileAlignment);
  image.Put16(o + 40, kOsVersionMajor);
  image.Put16(o + 48, kOsVersionMajor);  // subsystem version
  // The size in memory is rounded to whole 0x1000 pages, unlike the file size, which uses 0x200
  // units.
  image.Put32(o + 56, kResourceRva + AlignUp(kResourceSectionSize, kSectionAlignment));
  image.Put32(o + 60, kHeadersSize);
  image.Put16(o + 68, kSubsystemGui);
  image.Put32(o + 72, kStackReserve);
  image.Put32(o + 76, kStackCommit);
  image.Put32(o + 80, kHeapReserve);
  image.Put32(o + 84, kHeapCommit);
  image.Put32(o + 92, kDataDirectoryCount);
  image.Put32(o + 96 + 8 * kResourceDirectoryIndex, kResourceRva);
  image.Put32(o + 96 + 8 * kResourceDirectoryIndex + 4, kResourceSectionSize);

  image.PutBytes(kSectionTableAt, ".rsrc", 5);
  image.Put32(kSectionTableAt + 8, kResourceSectionSize);
  image.Put32(kSectionTableAt + 12, kResourceRva);
  image.Put32(kSectionTableAt + 16, rawSize);
  image.Put32(kSectionTableAt + 20, kHeadersSize);
  image.Put32(kSectionTableAt + 36, kSectionReadableData);

  const uint32_t r = kHeadersSize;
  image.PutDirectory(r, kResourceTypeVersion, kSubdirectoryBit | kNameDirectoryAt);
  image.PutDirectory(r + kNameDirectoryAt, kVersionResourceName,
                     kSubdirectoryBit | kLanguageDirectoryAt);
  image.PutDirectory(r + kLanguageDirectoryAt, kLanguageEnglishUs, kDataEntryAt);
  // A data entry holds an image address, not a section offset like the directories: 0x1000 + 88 =
  // 0x1058, found in the file at 0x200 + 88 = 0x258.
  image.Put32(r + kDataEntryAt, kResourceRva + kRecordAt);
  image.Put32(r + kDataEntryAt + 4, kVersionRecordSize);
  const VersionRecord record =
      BuildVersionRecord(static_cast<uint32_t>(major), static_cast<uint32_t>(minor),
                         static_cast<uint32_t>(release), static_cast<uint32_t>(build), kFileTypeDll);
  image.PutBytes(r + kRecordAt, record.data(), record.size());
  return image.Take();
}

}  // namespace vak
