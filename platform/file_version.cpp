#include "platform/file_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/version/version_record.h"

namespace vak {
namespace {

// Where a record may be found: a Windows image (its RT_VERSION resource) or
// an ELF executable (the section this project's programs keep it in).
constexpr char kOwnRecordSection[] = ".vak_version";
constexpr uint32_t kResourceTypeVersion = 16;

// A record is at most 64 KiB (its length is a 16-bit field). An ELF file
// without the section is searched piece by piece, 4 MiB at a time (each
// piece read with the 64 KiB after it, so that a record across two pieces
// is read whole), in its first 1 GiB.
constexpr uint64_t kMaxRecordBytes = 0xFFFF;
constexpr uint64_t kScanPieceBytes = 4u << 20;
constexpr uint64_t kMaxScanBytes = 1u << 30;
constexpr uint64_t kMaxHeaderBytes = 1u << 20;

// Windows image layout.
constexpr uint64_t kDosNewHeaderAt = 0x3C;
constexpr uint64_t kDosHeaderSize = 0x40;
constexpr uint64_t kCoffHeaderSize = 20;
constexpr uint64_t kCoffSectionCountAt = 2;
constexpr uint64_t kCoffOptionalSizeAt = 16;
constexpr uint32_t kOptionalMagicPe32 = 0x10B;
constexpr uint32_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint64_t kPe32DirectoryCountAt = 92;
constexpr uint64_t kPe32PlusDirectoryCountAt = 108;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint64_t kDataDirectorySize = 8;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kSectionVirtualSizeAt = 8;
constexpr uint64_t kSectionVirtualAddressAt = 12;
constexpr uint64_t kSectionRawSizeAt = 16;
constexpr uint64_t kSectionRawPointerAt = 20;
constexpr uint64_t kResourceDirectorySize = 16;
constexpr uint64_t kResourceNamedCountAt = 12;
constexpr uint64_t kResourceIdCountAt = 14;
constexpr uint64_t kResourceEntrySize = 8;
constexpr uint32_t kResourceHighBit = 0x80000000u;
constexpr uint64_t kResourceDataEntrySize = 16;

// ELF layout (little-endian files only; the record itself is little-endian).
constexpr unsigned char kElfMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr uint64_t kElfClassAt = 4;
constexpr uint64_t kElfDataAt = 5;
constexpr unsigned char kElfClass32 = 1;
constexpr unsigned char kElfClass64 = 2;
constexpr unsigned char kElfDataLittle = 1;

struct ElfLayout {
  uint64_t headerSize, sectionTableAt, entrySizeAt, countAt, namesIndexAt;
  uint64_t sectionSize, nameAt, offsetAt, sizeAt;
  bool wide;
};
constexpr ElfLayout kElf32 = {52, 0x20, 0x2E, 0x30, 0x32, 40, 0, 16, 20, false};
constexpr ElfLayout kElf64 = {64, 0x28, 0x3A, 0x3C, 0x3E, 64, 0, 24, 32, true};

uint32_t Le16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

uint32_t Le32(std::string_view b, std::size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

uint64_t Le64(std::string_view b, std::size_t at) {
  return Le32(b, at) | static_cast<uint64_t>(Le32(b, at + 4)) << 32;
}

// Bounded reads from an open file: every read is checked against the size.
class FileBytes {
 public:
  explicit FileBytes(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
  }
  ~FileBytes() {
    if (fd_ >= 0) close(fd_);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  uint64_t Size() const { return size_; }

  std::optional<std::string> ReadAt(uint64_t offset, uint64_t length) const {
    if (fd_ < 0 || offset > size_ || length > size_ - offset) return std::nullopt;
    std::string out(length, '\0');
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = pread(fd_, out.data() + done, length - done, offset + done);
      if (n <= 0) return std::nullopt;
      done += static_cast<std::size_t>(n);
    }
    return out;
  }

  // Up to `length` bytes from `offset`, fewer at the end of the file.
  std::optional<std::string> ReadUpTo(uint64_t offset, uint64_t length) const {
    if (offset > size_) return std::nullopt;
    return ReadAt(offset, std::min(length, size_ - offset));
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// The file offset of a virtual address of a Windows image, when a section
// holds it in the file.
std::optional<uint64_t> RvaToOffset(std::string_view sections, uint32_t count, uint32_t rva) {
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t s = i * kSectionHeaderSize;
    const uint32_t va = Le32(sections, s + kSectionVirtualAddressAt);
    const uint32_t rawSize = Le32(sections, s + kSectionRawSizeAt);
    const uint32_t span = std::max(Le32(sections, s + kSectionVirtualSizeAt), rawSize);
    if (rva >= va && rva - va < span) {
      if (rva - va >= rawSize) return std::nullopt;
      return uint64_t{Le32(sections, s + kSectionRawPointerAt)} + (rva - va);
    }
  }
  return std::nullopt;
}

// One entry of a resource directory at `at` inside the resource section:
// the entry with the given id, or the first entry when `id` is empty.
std::optional<uint32_t> ResourceEntry(std::string_view rsrc, uint64_t at,
                                      std::optional<uint32_t> id) {
  if (at > rsrc.size() || rsrc.size() - at < kResourceDirectorySize) return std::nullopt;
  const uint64_t named = Le16(rsrc, at + kResourceNamedCountAt);
  const uint64_t total = named + Le16(rsrc, at + kResourceIdCountAt);
  for (uint64_t i = 0; i < total; ++i) {
    const uint64_t e = at + kResourceDirectorySize + i * kResourceEntrySize;
    if (e > rsrc.size() || rsrc.size() - e < kResourceEntrySize) return std::nullopt;
    const uint32_t name = Le32(rsrc, e);
    if (!id || (i >= named && (name & kResourceHighBit) == 0 && name == *id))
      return Le32(rsrc, e + 4);
  }
  return std::nullopt;
}

// Windows image: walks the resource tree type RT_VERSION → first name →
// first language to the record, as the platform's version reader does.
std::optional<std::string> RecordOfWindowsImage(const FileBytes& file) {
  const auto dos = file.ReadAt(0, kDosHeaderSize);
  if (!dos) return std::nullopt;
  const uint32_t peAt = Le32(*dos, kDosNewHeaderAt);
  const auto coff = file.ReadAt(peAt, 4 + kCoffHeaderSize);
  if (!coff || coff->compare(0, 4, std::string_view("PE\0\0", 4)) != 0) return std::nullopt;
  const uint32_t sectionCount = Le16(*coff, 4 + kCoffSectionCountAt);
  const uint32_t optionalSize = Le16(*coff, 4 + kCoffOptionalSizeAt);
  const uint64_t optionalAt = uint64_t{peAt} + 4 + kCoffHeaderSize;
  const auto optional = file.ReadAt(optionalAt, optionalSize);
  if (!optional || optional->size() < 2) return std::nullopt;
  const uint32_t magic = Le16(*optional, 0);
  uint64_t countAt = 0;
  if (magic == kOptionalMagicPe32)
    countAt = kPe32DirectoryCountAt;
  else if (magic == kOptionalMagicPe32Plus)
    countAt = kPe32PlusDirectoryCountAt;
  else
    return std::nullopt;
  if (optional->size() < countAt + 4) return std::nullopt;
  const uint64_t dirAt = countAt + 4 + kResourceDirectoryIndex * kDataDirectorySize;
  if (Le32(*optional, countAt) <= kResourceDirectoryIndex || optional->size() < dirAt + 8)
    return std::nullopt;
  const uint32_t rsrcRva = Le32(*optional, dirAt);
  const uint32_t rsrcSize = Le32(*optional, dirAt + 4);
  if (rsrcRva == 0 || rsrcSize == 0) return std::nullopt;

  const auto sections = file.ReadAt(optionalAt + optionalSize, sectionCount * kSectionHeaderSize);
  if (!sections) return std::nullopt;
  const auto rsrcAt = RvaToOffset(*sections, sectionCount, rsrcRva);
  if (!rsrcAt) return std::nullopt;
  const auto rsrc = file.ReadUpTo(*rsrcAt, std::min<uint64_t>(rsrcSize, kMaxHeaderBytes));
  if (!rsrc) return std::nullopt;

  auto level = ResourceEntry(*rsrc, 0, kResourceTypeVersion);
  for (int depth = 0; depth < 2; ++depth) {  // the name level, then the language level
    if (!level || (*level & kResourceHighBit) == 0) return std::nullopt;
    level = ResourceEntry(*rsrc, *level & ~kResourceHighBit, std::nullopt);
  }
  if (!level || (*level & kResourceHighBit) != 0) return std::nullopt;
  const uint64_t dataEntry = *level;
  if (dataEntry > rsrc->size() || rsrc->size() - dataEntry < kResourceDataEntrySize)
    return std::nullopt;
  const auto recordAt = RvaToOffset(*sections, sectionCount, Le32(*rsrc, dataEntry));
  if (!recordAt) return std::nullopt;
  const uint64_t recordSize = std::min<uint64_t>(Le32(*rsrc, dataEntry + 4), kMaxRecordBytes);
  return file.ReadUpTo(*recordAt, recordSize);
}

// ELF file: the contents of the section that holds the program's record.
std::optional<std::string> RecordSectionOfElf(const FileBytes& file, std::string_view ident) {
  const ElfLayout& l = static_cast<unsigned char>(ident[kElfClassAt]) == kElfClass64 ? kElf64 : kElf32;
  const auto header = file.ReadAt(0, l.headerSize);
  if (!header) return std::nullopt;
  const uint64_t tableAt = l.wide ? Le64(*header, l.sectionTableAt) : Le32(*header, l.sectionTableAt);
  const uint32_t entrySize = Le16(*header, l.entrySizeAt);
  const uint32_t count = Le16(*header, l.countAt);
  const uint32_t namesIndex = Le16(*header, l.namesIndexAt);
  if (entrySize < l.sectionSize || count == 0 || namesIndex >= count) return std::nullopt;
  const auto table = file.ReadAt(tableAt, uint64_t{entrySize} * count);
  if (!table) return std::nullopt;
  auto where = [&](uint32_t i) {
    const std::size_t s = std::size_t{i} * entrySize;
    const uint64_t at = l.wide ? Le64(*table, s + l.offsetAt) : Le32(*table, s + l.offsetAt);
    const uint64_t size = l.wide ? Le64(*table, s + l.sizeAt) : Le32(*table, s + l.sizeAt);
    return std::pair{at, size};
  };
  const auto [namesAt, namesSize] = where(namesIndex);
  const auto names = file.ReadAt(namesAt, std::min(namesSize, kMaxHeaderBytes));
  if (!names) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t nameAt = Le32(*table, std::size_t{i} * entrySize + l.nameAt);
    if (nameAt >= names->size()) continue;
    if (std::strncmp(names->data() + nameAt, kOwnRecordSection, names->size() - nameAt) != 0)
      continue;
    const auto [at, size] = where(i);
    return file.ReadAt(at, std::min(size, kMaxRecordBytes));
  }
  return std::nullopt;
}

// Any other place in an ELF file (a file whose section names were removed):
// the first occurrence of the record's key that starts a well-formed record,
// among the records that start before `limit` in `bytes`.
bool ScanForRecord(std::string_view bytes, std::size_t limit, int32_t& major, int32_t& minor,
                   int32_t& release, int32_t& build) {
  std::string key;
  for (const char* c = kVersionRecordKey; *c != '\0'; ++c) key += {*c, '\0'};
  for (std::size_t at = bytes.find(key); at != std::string_view::npos; at = bytes.find(key, at + 1)) {
    if (at < kVersionRecordHeaderSize) continue;
    if (at - kVersionRecordHeaderSize >= limit) break;
    if (ReadVersionRecord(bytes.substr(at - kVersionRecordHeaderSize), major, minor, release, build))
      return true;
  }
  return false;
}

bool ScanFileForRecord(const FileBytes& file, int32_t& major, int32_t& minor, int32_t& release,
                       int32_t& build) {
  const uint64_t end = std::min(file.Size(), kMaxScanBytes);
  for (uint64_t start = 0; start < end; start += kScanPieceBytes) {
    const auto piece = file.ReadUpTo(start, kScanPieceBytes + kMaxRecordBytes);
    if (!piece) return false;
    const auto limit = static_cast<std::size_t>(std::min(kScanPieceBytes, end - start));
    if (ScanForRecord(*piece, limit, major, minor, release, build)) return true;
  }
  return false;
}

bool ReadVersionOfFile(const std::string& path, int32_t& major, int32_t& minor, int32_t& release,
                       int32_t& build) {
  const FileBytes file(path);
  const auto ident = file.ReadAt(0, sizeof kElfMagic + 2);
  if (!ident) return false;
  if (ident->compare(0, 2, "MZ") == 0) {
    const auto record = RecordOfWindowsImage(file);
    return record && ReadVersionRecord(*record, major, minor, release, build);
  }
  if (std::memcmp(ident->data(), kElfMagic, sizeof kElfMagic) != 0) return false;
  const unsigned char elfClass = (*ident)[kElfClassAt];
  if ((elfClass != kElfClass32 && elfClass != kElfClass64) ||
      static_cast<unsigned char>((*ident)[kElfDataAt]) != kElfDataLittle)
    return false;
  if (const auto record = RecordSectionOfElf(file, *ident))
    return ReadVersionRecord(*record, major, minor, release, build);
  return ScanFileForRecord(file, major, minor, release, build);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of the running program's executable, with a trailing '/'.
std::string OwnFolder() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  const std::string exe(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string{} : exe.substr(0, slash + 1);
}

}  // namespace

bool ReadVersionRecord(std::string_view record, int32_t& major, int32_t& minor, int32_t& release,
                       int32_t& build) {
  if (record.size() < kVersionRecordSize) return false;
  const uint32_t length = Le16(record, 0);
  const uint32_t valueLength = Le16(record, 2);
  if (length < kVersionRecordSize || length > record.size() || valueLength < kFixedInfoSize)
    return false;
  for (std::size_t i = 0; i < sizeof kVersionRecordKey; ++i) {
    if (Le16(record, kVersionRecordHeaderSize + 2 * i) !=
        static_cast<unsigned char>(kVersionRecordKey[i]))
      return false;
  }
  const std::size_t f = kFixedInfoOffset;
  if (Le32(record, f + kFixedSignatureAt) != kFixedInfoSignature) return false;
  const uint32_t ms = Le32(record, f + kFixedFileVersionMsAt);
  const uint32_t ls = Le32(record, f + kFixedFileVersionLsAt);
  major = static_cast<int32_t>(ms >> 16);
  minor = static_cast<int32_t>(ms & 0xFFFF);
  release = static_cast<int32_t>(ls >> 16);
  build = static_cast<int32_t>(ls & 0xFFFF);
  return true;
}

bool ReadFileVersion(const std::string& path, int32_t& major, int32_t& minor, int32_t& release,
                     int32_t& build) {
  if (path.empty()) return false;
  std::string resolved = path;
  if (path.find('/') == std::string::npos) {
    // A bare name is found the way a library of that name would be: the
    // program's own folder first, then the working directory.
    const std::string folder = OwnFolder();
    if (!folder.empty() && IsRegularFile(folder + path)) resolved = folder + path;
  }
  return ReadVersionOfFile(resolved, major, minor, release, build);
}

}  // namespace vak
