// The fixed version record of a Windows version resource (VS_VERSIONINFO
// holding only its VS_FIXEDFILEINFO), built at compile time. The program's
// own executable carries one in a section of its own; the stand-in companion
// library carries one as its RT_VERSION resource.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vak {

// Layout of the record: a 6-byte header (total length, value length, type),
// the UTF-16LE key "VS_VERSION_INFO" with its terminating zero, padding to a
// 32-bit boundary, then the 52-byte fixed file information.
inline constexpr char kVersionRecordKey[] = "VS_VERSION_INFO";
inline constexpr std::size_t kVersionRecordHeaderSize = 6;
inline constexpr std::size_t kVersionRecordKeySize = sizeof(kVersionRecordKey) * 2;  // UTF-16LE
inline constexpr std::size_t kFixedInfoOffset =
    (kVersionRecordHeaderSize + kVersionRecordKeySize + 3) / 4 * 4;
inline constexpr std::size_t kFixedInfoSize = 52;
inline constexpr std::size_t kVersionRecordSize = kFixedInfoOffset + kFixedInfoSize;

inline constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
inline constexpr uint32_t kFixedInfoStructVersion = 0x00010000;
inline constexpr uint32_t kFixedInfoFlagsMask = 0x3F;
inline constexpr uint32_t kFileOsNtWindows32 = 0x00040004;
inline constexpr uint32_t kFileTypeApp = 1;
inline constexpr uint32_t kFileTypeDll = 2;

// Offsets of the fields inside the fixed file information.
inline constexpr std::size_t kFixedSignatureAt = 0;
inline constexpr std::size_t kFixedStructVersionAt = 4;
inline constexpr std::size_t kFixedFileVersionMsAt = 8;
inline constexpr std::size_t kFixedFileVersionLsAt = 12;
inline constexpr std::size_t kFixedProductVersionMsAt = 16;
inline constexpr std::size_t kFixedProductVersionLsAt = 20;
inline constexpr std::size_t kFixedFlagsMaskAt = 24;
inline constexpr std::size_t kFixedFileOsAt = 32;
inline constexpr std::size_t kFixedFileTypeAt = 36;

using VersionRecord = std::array<unsigned char, kVersionRecordSize>;

constexpr void PutLe16(VersionRecord& out, std::size_t at, uint32_t value) {
  out[at] = static_cast<unsigned char>(value & 0xFF);
  out[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

constexpr void PutLe32(VersionRecord& out, std::size_t at, uint32_t value) {
  PutLe16(out, at, value & 0xFFFF);
  PutLe16(out, at + 2, value >> 16);
}

// Each part is kept to its 16 bits, the width the record gives it.
constexpr VersionRecord BuildVersionRecord(uint32_t major, uint32_t minor, uint32_t release,
                                           uint32_t build, uint32_t fileType) {
  VersionRecord out{};
  PutLe16(out, 0, kVersionRecordSize);
  PutLe16(out, 2, kFixedInfoSize);
  PutLe16(out, 4, 0);  // binary value
  for (std::size_t i = 0; kVersionRecordKey[i] != '\0'; ++i)
    PutLe16(out, kVersionRecordHeaderSize + 2 * i, static_cast<unsigned char>(kVersionRecordKey[i]));
  const uint32_t ms = ((major & 0xFFFF) << 16) | (minor & 0xFFFF);
  const uint32_t ls = ((release & 0xFFFF) << 16) | (build & 0xFFFF);
  const std::size_t f = kFixedInfoOffset;
  PutLe32(out, f + kFixedSignatureAt, kFixedInfoSignature);
  PutLe32(out, f + kFixedStructVersionAt, kFixedInfoStructVersion);
  PutLe32(out, f + kFixedFileVersionMsAt, ms);
  PutLe32(out, f + kFixedFileVersionLsAt, ls);
  PutLe32(out, f + kFixedProductVersionMsAt, ms);
  PutLe32(out, f + kFixedProductVersionLsAt, ls);
  PutLe32(out, f + kFixedFlagsMaskAt, kFixedInfoFlagsMask);
  PutLe32(out, f + kFixedFileOsAt, kFileOsNtWindows32);
  PutLe32(out, f + kFixedFileTypeAt, fileType);
  return out;
}

}  // namespace vak
